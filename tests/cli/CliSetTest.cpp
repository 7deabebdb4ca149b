// calyx-cli set: parameter writes checked against what the unit then holds, and refused
// before anything goes on the line without the engineer password (and the factory access
// code for the codes only factory mode writes).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/CliCommands.h"
#include "cli/ParameterPlan.h"
#include "sim/PtyHost.h"
#include "tests/cli/WriteHarness.h"

namespace {

using namespace write_test;

class CliSet : public WriteFixture {};

struct RoundTrip {
    std::vector<std::string> assignments;
    // name and stored value the unit must hold afterwards
    std::vector<std::pair<const char*, long>> expected;
    std::vector<std::uint8_t> codes;  // the 0x49 codes, in the order sent
};

// Each kind of field (hundredths, plain integer, byte, flag, pole code, offset), in
// on/off and PID mode; the codes go out in the parameter page's order, whatever the
// order on the command line.
TEST_F(CliSet, ParametersRoundTripInBothModes) {
    const RoundTrip cases[] = {
        {{"heatOnPoint=6", "coolOnPoint=27.5", "coolOffPoint=-3.25", "h2ExhaustInterval=90",
          "switchTime=7", "heating=off", "highTempAlarm=45.05"},
         {{"coolOnPoint", 2750},
          {"coolOffPoint", -325},
          {"heatOnPoint", 600},
          {"h2ExhaustInterval", 90},
          {"switchTime", 7},
          {"heating", 0},
          {"highTempAlarm", 4505}},
         {0x84, 0x8E, 0x8F, 0x90, 0x80, 0x9B, 0x9C}},
        {{"pidSetPoint=18.5", "pidMode=on", "innerFanPoles=3", "outerFanPoles=1",
          "returnAirOffset=-1.5", "protectSensorOffset=12.7", "overVoltage=58.2",
          "thermalProtect=on", "tecAlarm=off"},
         {{"pidMode", 1},
          {"pidSetPoint", 1850},
          {"coolOnPoint", 2500},
          {"innerFanPoles", 3},
          {"outerFanPoles", 1},
          {"returnAirOffset", -150},
          {"protectSensorOffset", 1270},
          {"overVoltage", 5820},
          {"thermalProtect", 1},
          {"tecAlarm", 0}},
         {0x89, 0x8B, 0x81, 0x82, 0x8C, 0x8D, 0x8A, 0x9F, 0x8E}},
        // The unit's coolOnPoint is 25.00 already; its pidSetPoint is not.
        {{"pidMode=on", "pidSetPoint=25"}, {{"pidSetPoint", 2500}}, {0x8B, 0x8E}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.assignments.front());
        const CliResult result = Set(c.assignments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.err.empty()) << result.err;
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(ParameterOf(held, Parameter(name)), value) << name;
        }
        EXPECT_EQ(WrittenCodes(frames), c.codes);
        EXPECT_EQ(RequestCommand(frames.back()), 0x47) << "no read-back";
    }
}

// Only the codes whose value changes go out; a set that changes nothing sends none.
TEST_F(CliSet, SendsOnlyTheCodesThatChange) {
    CliResult result = Set({"coolOnPoint=25.00", "heatOnPoint=6", "cooling=on"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WrittenCodes(frames), std::vector<std::uint8_t>{0x90});

    result = Set({"coolOnPoint=25", "switchTime=5"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(WrittenCodes(frames).empty());
    EXPECT_NE(result.out.find("nothing was sent"), std::string::npos) << result.out;
}

// The plan, read from the unit, and no write.
TEST_F(CliSet, DryRunPrintsThePlanAndWritesNothing) {
    const CliResult result =
        Run({"--simulate", "set", "--dry-run", "coolOnPoint=27.5", "switchTime=5", "heating=off"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "name\tunit\tnew\tcode\n"
              "heating\ton\toff\t0x84\n"
              "coolOnPoint\t25.00\t27.50\t0x8E\n"
              "switchTime\t5\t5\tunchanged\n");
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(WrittenCodes(frames).empty());
    EXPECT_EQ(ParameterOf(held, Parameter("coolOnPoint")), 2500);
}

// 0x8E carries pidSetPoint in PID mode and coolOnPoint otherwise; naming the other one
// is refused before any write, in the mode the unit will be in when 0x8E goes.
TEST_F(CliSet, SetPointOfTheOtherModeIsRefused) {
    struct Case {
        std::vector<std::string> assignments;
        const char* says;
    } const cases[] = {
        {{"pidSetPoint=20", "heatOnPoint=6"}, "in on/off mode code 0x8E carries coolOnPoint"},
        {{"pidMode=on", "coolOnPoint=20"}, "in PID mode code 0x8E carries pidSetPoint"},
    };
    for (const Case& c : cases) {
        const CliResult result = Set(c.assignments);
        EXPECT_EQ(result.status, 64);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_TRUE(WrittenCodes(frames).empty());
    }
}

// Every assignment is checked before the line is touched: the field and its range named.
TEST_F(CliSet, BadInputIsAUsageErrorAndSendsNothing) {
    struct Case {
        const char* assignment;
        const char* says;
    } const cases[] = {
        {"coolingPoint=25", "unknown parameter: coolingPoint"},
        {"coolOnPoint=warm", "bad value for coolOnPoint: warm (-327.68 to 327.67)"},
        {"coolOnPoint=400", "bad value for coolOnPoint: 400 (-327.68 to 327.67)"},
        {"coolOnPoint=27.555", "bad value for coolOnPoint: 27.555"},
        {"coolOnPoint=", "bad value for coolOnPoint"},
        {"coolOnPoint", "coolOnPoint needs a value"},
        {"returnAirOffset=0.05", "returnAirOffset: 0.05 (-12.80 to 12.70 in steps of 0.1)"},
        {"returnAirOffset=13", "returnAirOffset: 13 (-12.80 to 12.70"},
        {"switchTime=256", "bad value for switchTime: 256 (0 to 255)"},
        {"switchTime=2.5", "bad value for switchTime: 2.5 (0 to 255)"},
        {"h2ExhaustWork=-1", "bad value for h2ExhaustWork: -1 (0 to 65535)"},
        {"heating=yes", "bad value for heating: yes (on or off)"},
        {"innerFanPoles=0", "bad value for innerFanPoles: 0 (1 to 3)"},
        {"outerFanPoles=4", "bad value for outerFanPoles: 4 (1 to 3)"},
    };
    for (const Case& c : cases) {
        simulatorStarted = false;
        const CliResult result = Set({"heatOnPoint=6", c.assignment});
        EXPECT_EQ(result.status, 64) << c.assignment;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(simulatorStarted) << c.assignment;
    }
    const CliResult twice = Set({"heatOnPoint=6", "heatOnPoint=7"});
    EXPECT_EQ(twice.status, 64);
    EXPECT_NE(twice.err.find("heatOnPoint named twice"), std::string::npos) << twice.err;
    const CliResult emptyName = Run({"--simulate", "set", "--password-file=", "heatOnPoint=6"});
    EXPECT_EQ(emptyName.status, 64);
    EXPECT_NE(emptyName.err.find("--password-file needs a file name"), std::string::npos)
        << emptyName.err;
    const CliResult none = Run({"--simulate", "set"});
    EXPECT_EQ(none.status, 64);
    EXPECT_FALSE(simulatorStarted);
}

// Every field `set` takes is in what `params` prints, under the same name, and the value
// as printed goes back unchanged: setting the whole block to it writes nothing.
TEST_F(CliSet, ParamsPrintsEveryFieldInTheFormSetTakes) {
    const CliResult params = Run({"--simulate", "params"});
    ASSERT_EQ(params.status, 0) << params.err;
    std::map<std::string, std::string> shown;  // name -> the value as a person reads it
    std::istringstream lines(params.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, stored, display;
        words >> name >> stored >> display;
        shown[name] = display.empty() ? stored : display;
    }
    std::vector<std::string> assignments;
    for (const SettableParameter& p : SettableParameters()) {
        ASSERT_EQ(shown.count(p.name), 1u) << p.name;
        if (std::string_view(p.name) != "pidSetPoint") {  // not sent in on/off mode
            assignments.push_back(std::string(p.name) + "=" + shown[p.name]);
        }
    }
    const CliResult result = Set(assignments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(WrittenCodes(frames).empty());
}

// A wrong, missing or exposed password or factory code: 77, and the line is not touched.
TEST_F(CliSet, WithoutPermissionNothingIsSent) {
    const std::string wrong = Secret("wrong", "Qz7-w2x?");
    const std::string empty = Secret("empty", "");
    const std::string shared = Secret("shared", PASSWORD, 0640);
    const std::string everyone = Secret("everyone", PASSWORD, 0604);
    const std::string link = folder + "/link";
    ASSERT_EQ(::symlink(passwordFile.c_str(), link.c_str()), 0);
    struct Case {
        std::string password;
        std::string factory;
        const char* assignment;
        const char* says;
    } const cases[] = {
        {wrong, factoryFile, "heatOnPoint=6", "engineer password is wrong"},
        {empty, factoryFile, "heatOnPoint=6", "no engineer password was given"},
        {folder + "/none", factoryFile, "heatOnPoint=6", "no engineer password was given"},
        {shared, factoryFile, "heatOnPoint=6", "/shared is not a regular file that only its owner"},
        {everyone, factoryFile, "heatOnPoint=6", "/everyone is not a regular file"},
        {link, factoryFile, "heatOnPoint=6", "/link is not a regular file"},
        {folder, factoryFile, "heatOnPoint=6", "is not a regular file"},
        {passwordFile, wrong, "overVoltage=58", "factory access code is wrong"},
        {passwordFile, passwordFile, "innerFanPoles=3", "only factory mode writes innerFanPoles"},
        {passwordFile, shared, "pidMode=on", "/shared is not a regular file"},
    };
    for (const Case& c : cases) {
        simulatorStarted = false;
        const CliResult result = Run({"--simulate", "set", "--password-file", c.password,
                                      "--factory-code-file", c.factory, c.assignment});
        EXPECT_EQ(result.status, 77) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(simulatorStarted) << c.says;
    }
    const std::string missing = folder + "/gone.ini";
    hooks.programSettingsFile = missing.c_str();
    const CliResult noSettings =
        Run({"--simulate", "set", "--password-file", passwordFile, "heatOnPoint=6"});
    EXPECT_EQ(noSettings.status, 77);
    EXPECT_NE(noSettings.err.find("settings file " + missing + " is not there"), std::string::npos)
        << noSettings.err;
    EXPECT_FALSE(simulatorStarted);
    hooks.programSettingsFile = settings.c_str();
    // The engineer password alone is enough for the fields every engineer writes.
    const CliResult result =
        Run({"--simulate", "set", "--password-file", passwordFile, "heatOnPoint=6"});
    EXPECT_EQ(result.status, 0) << result.err;
}

// The password set on this system lies beside the program settings in a file of its own
// and replaces the shipped one, which counts again once that file is gone.
TEST_F(CliSet, LocallySetPasswordReplacesTheShippedOne) {
    const std::string local = folder + "/engineer-password.ini";
    ASSERT_TRUE(IniWrite(local, "Engineer", "PASSWORD_HASH", QuickHash("Lc4l-pw")));
    const std::string localPassword = Secret("local", "Lc4l-pw");
    const auto set = [this](const std::string& password) {
        return Run({"--simulate", "set", "--password-file", password, "heatOnPoint=6"});
    };
    EXPECT_EQ(set(localPassword).status, 0);
    const CliResult shipped = set(passwordFile);
    EXPECT_EQ(shipped.status, 77);
    EXPECT_NE(shipped.err.find("engineer password is wrong"), std::string::npos) << shipped.err;
    ASSERT_EQ(::unlink(local.c_str()), 0);
    EXPECT_EQ(set(passwordFile).status, 0);
    EXPECT_EQ(set(localPassword).status, 77);
}

// Without a password file the password is typed on the controlling terminal, and it is
// not echoed there. The run is a child process whose controlling terminal is a
// pseudo-terminal the test types into.
TEST_F(CliSet, PasswordTypedOnTheTerminalIsNotEchoed) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(slave.c_str(), O_RDWR);  // becomes the controlling one
        std::ostringstream out;
        std::ostringstream err;
        const int status =
            terminal < 0 ? 99
                         : RunCli({"--config", "/dev/null", "--simulate", "set", "heatOnPoint=6"},
                                  out, err, hooks);
        ::_exit(status);
    }
    std::string seen;
    char buffer[256];
    while (seen.find("engineer password: ") == std::string::npos) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(seen.find("calyx-cli: engineer password: "), std::string::npos) << seen;
    const std::string typed = std::string(PASSWORD) + "\n";
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(seen.find(PASSWORD), std::string::npos) << seen;
}

// The unit answers every write, but one field does not hold what was written: exit 4,
// naming that field.
TEST_F(CliSet, FieldTheUnitDidNotTakeGivesExit4) {
    FaultyUnit unit({0x49, 0x8F}, {});
    ASSERT_FALSE(unit.Path().empty());
    const CliResult result = Run({"--port", unit.Path(), "set", "--password-file", passwordFile,
                                  "coolOnPoint=27.5", "coolOffPoint=16", "heatOnPoint=6"});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("coolOffPoint (16.00 written, the unit holds 15.00)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("coolOnPoint"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("heatOnPoint"), std::string::npos) << result.err;
}

// A write cut off part-way: what the unit holds is read back and named.
TEST_F(CliSet, WriteCutOffNamesWhatWasWrittenAndWhatWasNot) {
    FaultyUnit unit({}, {0x49, 0x90});
    ASSERT_FALSE(unit.Path().empty());
    const CliResult result = Run({"--port", unit.Path(), "set", "--password-file", passwordFile,
                                  "coolOnPoint=27.5", "heatOnPoint=6", "heatOffPoint=16"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("written: coolOnPoint; not written: heatOnPoint, heatOffPoint"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(RequestCommand(unit.Received().back()), 0x47);
}

// power sends 0x45 with 0x10 or 0x1F and needs no password; the switch states read
// afterwards must show the unit on or off.
TEST_F(CliSet, PowerSwitchesTheUnitAndChecksItsSwitchState) {
    bool poweredOn = true;
    hooks.simulatorStopping = [&](CPtyHost& host) {
        frames = host.ReceivedFrames();
        poweredOn = host.Snapshot().PoweredOn();
    };
    CliResult result = Run({"--simulate", "power", "off"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(poweredOn);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Asks(frames[0]), std::make_pair(std::uint8_t{0x45}, std::uint8_t{0x1F}));
    EXPECT_EQ(RequestCommand(frames[1]), 0x43);

    result = Run({"--simulate", "power", "on"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(poweredOn);
    EXPECT_EQ(Asks(frames[0]), std::make_pair(std::uint8_t{0x45}, std::uint8_t{0x10}));

    for (const char* word : {"maybe", ""}) {
        result = Run({"--simulate", "power", word});
        EXPECT_EQ(result.status, 64) << word;
    }
    EXPECT_EQ(Run({"--simulate", "power", "off", "--dry-run"}).status, 64);

    FaultyUnit unit({0x45, 0x1F}, {});
    ASSERT_FALSE(unit.Path().empty());
    result = Run({"--port", unit.Path(), "power", "off"});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("systemOff is off"), std::string::npos) << result.err;
}

}  // namespace
