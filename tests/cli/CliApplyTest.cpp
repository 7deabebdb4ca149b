// calyx-cli apply: one unit's profile, as params --json printed it, written to another
// unit or to a fleet of units on several lines; and set, power and the device commands on
// a fleet, each unit's writes in the change record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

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

// A profile read from a unit holds the fields only factory mode writes, so it needs the
// factory access code, refused before the line is touched; one of engineer fields alone
// needs only the password.
TEST_F(CliApply, FactoryFieldsOfAProfileNeedTheFactoryCode) {
    CPtyHost unit(QuickUnit());
    ASSERT_TRUE(unit.Start());
    const std::string full = Profile(unit.PortPath());
    unit.ClearReceivedFrames();
    const std::string wrong = Secret("wrong", "not the code");
    CliResult result = Run({"--port", unit.PortPath(), "apply", "--password-file", passwordFile,
                            "--factory-code-file", wrong, full});
    EXPECT_EQ(result.status, 77);
    EXPECT_NE(result.err.find("factory access code is wrong"), std::string::npos) << result.err;
    EXPECT_EQ(unit.ReceivedCount(), 0u);

    result = Run(
        {"--port", unit.PortPath(), "apply", "--password-file", passwordFile, "--factory-code-file",
         wrong,
         Write("engineer.json", R"({"schema": 2, "heatOnPoint": 650, "lowTempAlarm": -1500})")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(unit.Snapshot().Record().heatOnPoint, 650);
    EXPECT_EQ(unit.Snapshot().Record().lowTempAlarm, -1500);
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

// The request frames of a --trace file: time of day in milliseconds and the frame.
std::vector<std::pair<long, std::string>> TracedRequests(const std::string& path) {
    std::vector<std::pair<long, std::string>> requests;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        int h = 0, m = 0, sec = 0, ms = 0;
        const std::size_t frame = line.find(" TX ~");
        if (frame != std::string::npos &&
            std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) == 4) {
            requests.emplace_back(((h * 60L + m) * 60L + sec) * 1000L + ms, line.substr(frame + 4));
        }
    }
    return requests;
}

// The result lines of a fleet run: unit name -> "port, address, status, result".
std::map<std::string, std::string> Results(const std::string& out) {
    std::map<std::string, std::string> results;
    const std::size_t table = out.find("unit\tport\taddress\tstatus\tresult\n");
    std::istringstream lines(table == std::string::npos ? "" : out.substr(table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        results[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return results;
}

// Four units, two on each of two lines at 9600 baud: every unit ends with the profile's
// values; the units of a line are written one after the other, the two lines at the
// same time (seen in the time stamps of the traced requests).
TEST_F(CliApply, FleetWritesItsLinesAtTheSameTimeAndTheUnitsOfALineInTurn) {
    SimHostOptions lineA;
    lineA.timeScale = 0.0;
    lineA.busAddresses = {1, 2};
    SimHostOptions lineB = lineA;
    lineB.busAddresses = {3, 4};
    CPtyHost a(lineA);
    CPtyHost b(lineB);
    ASSERT_TRUE(a.Start() && b.Start());
    CPtyHost model(QuickUnit());
    ASSERT_TRUE(model.Start());
    std::string profile;
    std::getline(std::ifstream(Profile(model.PortPath())), profile, '\0');
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"\"heatOnPoint\": 500", "\"heatOnPoint\": 650"},
          {"\"coolOffPoint\": 1500", "\"coolOffPoint\": 1600"}}) {
        ASSERT_NE(profile.find(from), std::string::npos) << from;
        profile.replace(profile.find(from), from.size(), to);
    }
    const std::string trace = folder + "/trace";
    const int traceFd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(traceFd, 0);
    hooks.traceFd = traceFd;
    const CliResult result = Run(Apply(
        {"--trace", "--unit", "a1=" + a.PortPath() + "@1", "--unit", "a2=" + a.PortPath() + "@2",
         "--unit", "b3=" + b.PortPath() + "@3", "--unit", "b4=" + b.PortPath() + "@4"},
        Write("fleet.json", profile)));
    ::close(traceFd);
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    const std::map<std::string, std::string> results = Results(result.out);
    ASSERT_EQ(results.size(), 4u) << result.out;
    EXPECT_EQ(results.at("a2"), a.PortPath() + "\t2\t0\tok");
    EXPECT_EQ(results.at("b3"), b.PortPath() + "\t3\t0\tok");
    int units = 0;
    for (CPtyHost* host : {&a, &b}) {
        host->ForEachUnit([&](CSimulatedUnit& unit) {
            ++units;
            EXPECT_EQ(unit.Record().heatOnPoint, 650);
            EXPECT_EQ(unit.Record().coolOffPoint, 1600);
        });
    }
    EXPECT_EQ(units, 4);

    std::map<int, std::pair<long, long>> span;  // address -> first and last request
    for (const auto& [time, frame] : TracedRequests(trace)) {
        const int address = RequestAddress(frame);
        auto [it, fresh] = span.try_emplace(address, time, time);
        it->second.second = time;
    }
    ASSERT_EQ(span.size(), 4u);
    EXPECT_LE(span[1].second, span[2].first) << "line A's units one after the other";
    EXPECT_LE(span[3].second, span[4].first) << "line B's units one after the other";
    EXPECT_LT(span[1].first, span[4].second) << "the lines at the same time";
    EXPECT_LT(span[3].first, span[2].second) << "the lines at the same time";
}

// Each unit gets its own result; the exit status is the worst of them: a unit that does
// not take a field (4) is better than one whose write was cut off (1).
TEST_F(CliApply, EachUnitHasItsResultAndTheWorstIsTheExitStatus) {
    FaultyUnit ignoring({0x49, 0x8F}, {});
    CPtyHost good(QuickUnit());
    ASSERT_FALSE(ignoring.Path().empty());
    ASSERT_TRUE(good.Start());
    const std::vector<std::string> units = {"--unit", "ignoring=" + ignoring.Path(), "--unit",
                                            "good=" + good.PortPath()};
    std::vector<std::string> args = units;
    args.insert(args.end(),
                {"set", "--password-file", passwordFile, "coolOnPoint=27.5", "coolOffPoint=16"});
    CliResult result = Run(args);
    EXPECT_EQ(result.status, 4) << result.err << result.out;
    std::map<std::string, std::string> results = Results(result.out);
    EXPECT_EQ(results["good"], good.PortPath() + "\t1\t0\tok");
    EXPECT_EQ(results["ignoring"],
              ignoring.Path() +
                  "\t1\t4\tthe unit answered, but does not hold what was written: coolOffPoint "
                  "(16.00 written, the unit holds 15.00)")
        << result.out;
    EXPECT_NE(result.out.find("[good]\ncoolOnPoint\t27.50\ncoolOffPoint\t16.00\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(good.Snapshot().Record().coolOffPoint, 1600);

    args.push_back("--json");
    result = Run(args);
    EXPECT_EQ(result.status, 4);
    EXPECT_NE(result.out.find("{\"unit\": \"good\", \"port\": \"" + good.PortPath() +
                              "\", \"address\": 1, \"status\": 0, \"result\": \"ok\""),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("{\"unit\": \"ignoring\""), std::string::npos);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);

    FaultyUnit cut({}, {0x49, 0x90});
    ASSERT_FALSE(cut.Path().empty());
    args = units;
    args.insert(args.end(), {"--unit", "cut=" + cut.Path(), "set", "--password-file", passwordFile,
                             "coolOnPoint=27.5", "heatOnPoint=6", "heatOffPoint=16"});
    result = Run(args);
    EXPECT_EQ(result.status, 1) << result.out;
    results = Results(result.out);
    EXPECT_NE(results["cut"].find("\t1\t"), std::string::npos) << result.out;
    EXPECT_NE(results["cut"].find("written: coolOnPoint; not written: heatOnPoint, heatOffPoint"),
              std::string::npos)
        << result.out;
}

// A line that hangs up part-way through the write: the unit's result names what the
// read-back shows written and what not; the unit on the other line is not held back.
TEST_F(CliApply, LineThatHangsUpMidWriteReportsTheSplit) {
    SimHostOptions options;
    options.timeScale = 0.0;
    options.linkPath = folder + "/line";
    CPtyHost unit(options);
    CPtyHost other(QuickUnit());
    ASSERT_TRUE(unit.Start() && other.Start());
    std::thread cable([&unit] {
        if (unit.WaitForFrames(2, 10'000)) {  // the read and the first write
            unit.HangUp(300);
        }
    });
    const CliResult result = Run(
        {"--unit", "far=" + options.linkPath, "--unit", "near=" + other.PortPath(), "set",
         "--password-file", passwordFile, "coolOnPoint=27.5", "heatOnPoint=6", "heatOffPoint=16"});
    cable.join();
    EXPECT_EQ(result.status, 1) << result.out;
    const std::map<std::string, std::string> results = Results(result.out);
    EXPECT_EQ(results.at("near"), other.PortPath() + "\t1\t0\tok");
    EXPECT_NE(
        results.at("far").find("written: coolOnPoint; not written: heatOnPoint, heatOffPoint"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(unit.Snapshot().Record().heatOnPoint, 500);
}

// A wrong password sends nothing to any unit; a dry run writes to none; power needs no
// password and switches every unit.
TEST_F(CliApply, FleetIsRefusedBeforeAnyLineAndPowerSwitchesEveryUnit) {
    CPtyHost first(QuickUnit());
    CPtyHost second(QuickUnit());
    ASSERT_TRUE(first.Start() && second.Start());
    const std::vector<std::string> units = {"--unit", "one=" + first.PortPath(), "--unit",
                                            "two=" + second.PortPath()};
    const std::string wrong = Secret("wrong", "Qz7-w2x?");
    std::vector<std::string> args = units;
    args.insert(args.end(), {"set", "--password-file", wrong, "heatOnPoint=6"});
    CliResult result = Run(args);
    EXPECT_EQ(result.status, 77) << result.err;
    EXPECT_EQ(first.ReceivedCount() + second.ReceivedCount(), 0u);

    args = units;
    args.insert(args.end(), {"set", "--dry-run", "heatOnPoint=6"});
    result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("[two]\nname\tunit\tnew\tcode\nheatOnPoint\t5.00\t6.00\t0x90\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(WrittenCodes(first.ReceivedFrames()).empty());
    EXPECT_TRUE(WrittenCodes(second.ReceivedFrames()).empty());

    args = units;
    args.insert(args.end(), {"power", "off"});
    result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_FALSE(first.Snapshot().PoweredOn());
    EXPECT_FALSE(second.Snapshot().PoweredOn());

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--port", "COM3", "--unit", "x=COM4", "power", "on"},
          {"--simulate", "--unit", "x=COM4", "power", "on"},
          {"--unit", "x=COM4", "poll"},
          {"--json", "power", "on"}}) {
        EXPECT_EQ(Run(bad).status, 64) << bad.front();
    }
}

bool HasLine(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
            return line.find(part) != std::string::npos;
        });
    });
}

// The device commands go to every unit of a fleet as to one; each unit's write, and a
// refusal, is recorded under the unit's own name, port and address.
TEST_F(CliApply, DeviceCommandsRunOnEveryUnitAndEachUnitIsRecorded) {
    CPtyHost first(QuickUnit());
    CPtyHost second(QuickUnit());
    ASSERT_TRUE(first.Start() && second.Start());
    const std::vector<std::string> units = {"--unit", "one=" + first.PortPath(), "--unit",
                                            "two=" + second.PortPath()};
    const auto unitIs = [](const std::string& name, const CPtyHost& host) {
        return "on unit " + name + " (port " + host.PortPath() + ", address 1): ";
    };

    std::vector<std::string> args = units;
    args.insert(args.end(), {"self-test", "start", "31.5"});
    CliResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_NE(result.out.find("[two]\nselfTest\ton\nsimulatedTemperature\t31.50\n"),
              std::string::npos)
        << result.out;
    for (const CPtyHost* host : {&first, &second}) {
        EXPECT_TRUE(host->Snapshot().SimulationActive());
        EXPECT_EQ(host->Snapshot().SimulatedTemperature(), 3150);
    }
    std::vector<std::string> lines = log.Take();
    EXPECT_TRUE(
        HasLine(lines, {"self-test by ", unitIs("one", first), "selfTest off -> on confirmed"}));
    EXPECT_TRUE(
        HasLine(lines, {"self-test by ", unitIs("two", second), "selfTest off -> on confirmed"}));

    args = units;
    args.insert(args.end(), {"serial-number", "--password-file", passwordFile,
                             "--factory-code-file", factoryFile, "空调-7"});
    result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err << result.out;
    for (const CPtyHost* host : {&first, &second}) {
        EXPECT_EQ(std::strcmp(host->Snapshot().SerialBytes().c_str(), "\xBF\xD5\xB5\xF7-7"), 0);
    }
    lines = log.Take();
    EXPECT_TRUE(HasLine(lines, {unitIs("one", first), "-> 空调-7 confirmed"}));
    EXPECT_TRUE(HasLine(lines, {unitIs("two", second), "-> 空调-7 confirmed"}));

    args = units;
    args.insert(args.end(), {"set", "--password-file", passwordFile, "heatOnPoint=6"});
    ASSERT_EQ(Run(args).status, 0);
    lines = log.Take();
    EXPECT_TRUE(
        HasLine(lines, {"set by ", unitIs("two", second), "heatOnPoint 5.00 -> 6.00 confirmed"}));

    // Refused once, before any line, and recorded for each unit it was meant for.
    first.ClearReceivedFrames();
    second.ClearReceivedFrames();
    args = units;
    args.insert(args.end(), {"factory-reset", "--password-file", Secret("wrong", "guess")});
    EXPECT_EQ(Run(args).status, 77);
    EXPECT_EQ(first.ReceivedCount() + second.ReceivedCount(), 0u);
    lines = log.Take();
    EXPECT_TRUE(HasLine(lines, {unitIs("one", first), "refused (the engineer password is wrong"}));
    EXPECT_TRUE(HasLine(lines, {unitIs("two", second), "refused (the engineer password is wrong"}));
}

// Two units given one number would answer over each other: device-number takes one --unit,
// and that one is renumbered at its own address.
TEST_F(CliApply, DeviceNumberTakesOneUnitOfAFleet) {
    CPtyHost first(QuickUnit());
    CPtyHost second(QuickUnit());
    ASSERT_TRUE(first.Start() && second.Start());
    CliResult result = Run({"--unit", "one=" + first.PortPath(), "--unit",
                            "two=" + second.PortPath(), "device-number", "7"});
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_NE(result.err.find("device-number takes one --unit"), std::string::npos) << result.err;
    EXPECT_EQ(first.ReceivedCount() + second.ReceivedCount(), 0u);

    result = Run({"--unit", "one=" + first.PortPath(), "device-number", "7"});
    EXPECT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_EQ(first.Snapshot().DeviceNumber(), 7);
    EXPECT_EQ(Results(result.out)["one"], first.PortPath() + "\t1\t0\tok") << result.out;
    EXPECT_TRUE(HasLine(log.Take(), {"device-number by ",
                                     "on unit one (port " + first.PortPath() + ", address 1): ",
                                     "deviceNumber 1 -> 7 confirmed"}));
}

}  // namespace
