// calyx-cli apply: one unit's profile, as params --json printed it, written to another
// unit or to a fleet of units on several lines; and set and power on a fleet.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/ParameterPlan.h"
#include "link/RequestBuilder.h"
#include "sim/PtyHost.h"
#include "tests/cli/WriteHarness.h"

namespace {

using namespace write_test;

class CliApply : public WriteFixture {
protected:
    // params --json of the unit on `port`, written to a file of the test.
    std::string Profile(const std::string& port, const std::string& name = "profile.json") {
        const CliResult params = Run({"--port", port, "params", "--json"});
        EXPECT_EQ(params.status, 0) << params.err;
        return Write(name, params.out);
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::vector<std::string> Apply(std::vector<std::string> head, const std::string& profile) {
        head.insert(head.end(), {"apply", "--password-file", passwordFile, "--factory-code-file",
                                 factoryFile, profile});
        return head;
    }
};

SimHostOptions QuickUnit() {
    SimHostOptions options;
    options.baudRate = 0;
    options.timeScale = 0.0;
    return options;
}

// A value other than `now` that the field holds.
long Changed(const SettableParameter& p, long now) {
    switch (p.kind) {
        case ParamKind::Flag:
            return 1 - now;
        case ParamKind::Poles:
            return now % 3 + 1;
        case ParamKind::Offset:
            return now >= 0 ? now - 50 : now + 50;
        case ParamKind::Scaled:
            return now + 137;
        default:
            return now + 3;
    }
}

// One unit is given a value other than its own in every field (in on/off or PID mode),
// its profile read with params --json is applied to a second unit, and the second then
// holds every field of the first. Each code goes out once, in the parameter page's order.
TEST_F(CliApply, ProfileOfOneUnitCopiesEveryParameterToAnother) {
    for (const bool pid : {false, true}) {
        SCOPED_TRACE(pid ? "PID mode" : "on/off mode");
        CPtyHost source(QuickUnit());
        CPtyHost target(QuickUnit());
        ASSERT_TRUE(source.Start() && target.Start());
        const DeviceState before = source.Snapshot().Record();
        std::vector<std::string> assignments;
        for (const SettableParameter& p : SettableParameters()) {
            if (std::string_view(p.name) == (pid ? "coolOnPoint" : "pidSetPoint")) {
                continue;
            }
            const long value = p.code == 0x8B ? (pid ? 1 : 0) : Changed(p, ParameterOf(before, p));
            assignments.push_back(std::string(p.name) + "=" + ParameterText(p, value));
        }
        std::vector<std::string> set = {"--port",          source.PortPath(), "set",
                                        "--password-file", passwordFile,      "--factory-code-file",
                                        factoryFile};
        set.insert(set.end(), assignments.begin(), assignments.end());
        const CliResult written = Run(set);
        ASSERT_EQ(written.status, 0) << written.err;

        const CliResult result =
            Run(Apply({"--port", target.PortPath()}, Profile(source.PortPath())));
        ASSERT_EQ(result.status, 0) << result.err;
        const DeviceState copied = source.Snapshot().Record();
        const DeviceState got = target.Snapshot().Record();
        for (const SettableParameter& p : SettableParameters()) {
            if (std::string_view(p.name) != (pid ? "coolOnPoint" : "pidSetPoint")) {
                EXPECT_EQ(ParameterOf(got, p), ParameterOf(copied, p)) << p.name;
                if (p.code != 0x8B) {
                    EXPECT_NE(ParameterOf(got, p), ParameterOf(before, p)) << p.name;
                }
            }
        }
        std::vector<std::uint8_t> order(std::begin(PARAMETER_WRITE_ORDER),
                                        std::end(PARAMETER_WRITE_ORDER));
        if (!pid) {
            std::erase(order, std::uint8_t{0x8B});
        }
        EXPECT_EQ(WrittenCodes(target.ReceivedFrames()), order);
    }
}

// The plan against the unit's own values, and no write.
TEST_F(CliApply, DryRunPrintsTheDifferencesAndWritesNothing) {
    CPtyHost unit(QuickUnit());
    ASSERT_TRUE(unit.Start());
    std::string profile;
    std::getline(std::ifstream(Profile(unit.PortPath())), profile, '\0');
    const std::string from = "\"heatOnPoint\": 500";
    ASSERT_NE(profile.find(from), std::string::npos) << profile;
    profile.replace(profile.find(from), from.size(), "\"heatOnPoint\": 650");
    unit.ClearReceivedFrames();
    const CliResult result =
        Run({"--port", unit.PortPath(), "apply", "--dry-run", Write("changed.json", profile)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("heatOnPoint\t5.00\t6.50\t0x90\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("coolOnPoint\t25.00\t25.00\tunchanged\n"), std::string::npos);
    EXPECT_EQ(result.out.find("pidSetPoint"), std::string::npos) << "not carried in on/off mode";
    const std::vector<std::string> sent = unit.ReceivedFrames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(RequestCommand(sent[0]), 0x47);
}

// A profile that cannot be used is refused before the line is touched, naming the key
// or where the JSON goes wrong.
TEST_F(CliApply, ProfileThatCannotBeUsedIsAUsageErrorAndSendsNothing) {
    struct Case {
        const char* text;
        const char* says;
    } const cases[] = {
        {R"({"schema": 2, "coolingPoint": 2500})", "line 1, column 15: unknown key: coolingPoint"},
        {"{\"schema\": 2,\n  \"coolOnPoint\": 2500,\n}", "line 3, column 1: a string expected"},
        {"{\"schema\": 2,\n  \"coolOnPoint\": 25OO}", "line 2, column 20: '}' expected"},
        {R"({"schema": 2, "coolOnPoint": "25.00"})", "bad value for coolOnPoint: an integer"},
        {R"({"schema": 2, "coolOnPoint": 25.5})", "bad value for coolOnPoint: an integer"},
        {R"({"schema": 2, "coolOnPoint": 40000})",
         "bad value for coolOnPoint: 40000 (stored form, -32768 to 32767)"},
        {R"({"schema": 2, "returnAirOffset": 15})",
         "returnAirOffset: 15 (stored form, -1280 to "
         "1270 in steps of 10)"},
        {R"({"schema": 2, "heating": 2})", "bad value for heating: 2 (stored form, 0 to 1)"},
        {R"({"schema": 2, "innerFanPoles": 0})", "innerFanPoles: 0 (stored form, 1 to 3)"},
        {R"({"schema": 1, "coolOnPoint": 2500})", "schema 2 or 3 expected"},
        {R"({"schema": 2, "heatOnPoint": 500, "heatOnPoint": 600})", "heatOnPoint appears twice"},
        {R"({"schema": 2, "deviceName": "A1"})", "no parameter in the profile"},
        {R"({"schema": 2, "coolOnPoint": 2500} x)", "text after the object"},
        {R"([{"schema": 2}])", "line 1, column 1: '{' expected"},
        {"{\"schema\": 2, \"x\": \"\x01\"}", "control character"},
        {"{\"schema\": 2, \"x\": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}", "nested too deeply"},
    };
    CPtyHost unit(QuickUnit());
    ASSERT_TRUE(unit.Start());
    for (const Case& c : cases) {
        const CliResult result = Run(Apply({"--port", unit.PortPath()}, Write("bad.json", c.text)));
        EXPECT_EQ(result.status, 64) << c.text;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.text << "\n" << result.err;
    }
    const CliResult missing = Run(Apply({"--port", unit.PortPath()}, folder + "/none.json"));
    EXPECT_EQ(missing.status, 64);
    EXPECT_NE(missing.err.find("none.json: No such file"), std::string::npos) << missing.err;
    EXPECT_EQ(Run(Apply({"--port", unit.PortPath()}, folder)).status, 64);
    EXPECT_EQ(unit.ReceivedCount(), 0u);
}

// Identity and measurement keys of a full poll are ignored, so poll --json works as a
// profile too, and a profile that matches the unit writes nothing.
TEST_F(CliApply, PollOutputIsAProfileAndAMatchingOneWritesNothing) {
    CPtyHost unit(QuickUnit());
    ASSERT_TRUE(unit.Start());
    const CliResult poll = Run({"--port", unit.PortPath(), "poll", "--json"});
    ASSERT_EQ(poll.status, 0) << poll.err;
    const CliResult result = Run(Apply({"--port", unit.PortPath()}, Write("poll.json", poll.out)));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("nothing was sent"), std::string::npos) << result.out;
    EXPECT_TRUE(WrittenCodes(unit.ReceivedFrames()).empty());
}

}  // namespace
