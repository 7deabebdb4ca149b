// calyx-cli set and the device commands: writes checked against what the unit then
// holds, refused before anything goes on the line without the engineer password (and the
// factory access code for the codes only factory mode writes), and recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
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
    log.StopDraining();  // the child runs the engine's threads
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
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(RequestCommand(frames[0]), 0x43);
    EXPECT_EQ(Asks(frames[1]), std::make_pair(std::uint8_t{0x45}, std::uint8_t{0x1F}));
    EXPECT_EQ(RequestCommand(frames[2]), 0x43);

    result = Run({"--simulate", "power", "on"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(poweredOn);
    EXPECT_EQ(Asks(frames[1]), std::make_pair(std::uint8_t{0x45}, std::uint8_t{0x10}));

    for (const char* word : {"maybe", ""}) {
        result = Run({"--simulate", "power", word});
        EXPECT_EQ(result.status, 64) << word;
    }
    EXPECT_EQ(Run({"--simulate", "power", "off", "--dry-run"}).status, 64);

    FaultyUnit unit({0x45, 0x1F}, {});
    ASSERT_FALSE(unit.Path().empty());
    result = Run({"--port", unit.Path(), "power", "off"});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("power (off written, the unit holds on)"), std::string::npos)
        << result.err;
}

// --- Device commands ------------------------------------------------------------------

// The 0x49 word a request carries, after its code.
std::uint16_t WrittenWord(const std::string& request) {
    return static_cast<std::uint16_t>(HexByte(request.data() + 15) << 8 |
                                      HexByte(request.data() + 17));
}

// Requests from the first 0x45 or 0x49 on: what a command sent, without its first read.
std::vector<std::string> FromFirstWrite(const std::vector<std::string>& received) {
    auto first = std::find_if(received.begin(), received.end(), [](const std::string& frame) {
        return RequestCommand(frame) == 0x45 || RequestCommand(frame) == 0x49;
    });
    return {first, received.end()};
}

class CliDevice : public CliSet {
protected:
    void SetUp() override {
        CliSet::SetUp();
        host = std::make_unique<CPtyHost>(unitOptions);
        ASSERT_TRUE(host->Start()) << host->Error();
    }
    // A command on the unit that stays up between runs; its requests in `frames`.
    CliResult OnUnit(std::vector<std::string> args) {
        host->ClearReceivedFrames();
        args.insert(args.begin(), {"--port", host->SlavePath()});
        const CliResult result = Run(args);
        frames = host->ReceivedFrames();
        return result;
    }

    std::unique_ptr<CPtyHost> host;  // made once the options are set
};

// self-test sends 0x45 0xA0 or 0xAF and then 0x49 0xFA, as the device page does; the
// unit must show the test running or not afterwards. The stop carries the temperature
// the test runs at, so it changes nothing else.
TEST_F(CliDevice, SelfTestStartsAndStopsAsTheDevicePageSendsIt) {
    CliResult result = OnUnit({"self-test", "start", "12.5"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "selfTest\ton\nsimulatedTemperature\t12.50\n");
    std::vector<std::string> sent = FromFirstWrite(frames);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Asks(sent[0]), std::make_pair(std::uint8_t{0x45}, std::uint8_t{0xA0}));
    EXPECT_EQ(Asks(sent[1]), std::make_pair(std::uint8_t{0x49}, std::uint8_t{0xFA}));
    EXPECT_EQ(WrittenWord(sent[1]), 1250);
    EXPECT_TRUE(host->Snapshot().SimulationActive());
    EXPECT_EQ(host->Snapshot().SimulatedTemperature(), 1250);

    result = OnUnit({"self-test", "--", "start", "-3.05"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(host->Snapshot().SimulatedTemperature(), -305);

    result = OnUnit({"self-test", "stop"});
    ASSERT_EQ(result.status, 0) << result.err;
    sent = FromFirstWrite(frames);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Asks(sent[0]), std::make_pair(std::uint8_t{0x45}, std::uint8_t{0xAF}));
    EXPECT_EQ(WrittenWord(sent[1]), static_cast<std::uint16_t>(-305));
    EXPECT_FALSE(host->Snapshot().SimulationActive());
    EXPECT_EQ(host->Snapshot().SimulatedTemperature(), -305);

    FaultyUnit ignoring({0x45, 0xA0}, {});
    ASSERT_FALSE(ignoring.Path().empty());
    result = Run({"--port", ignoring.Path(), "self-test", "start", "20"});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("selfTest (on written, the unit holds off)"), std::string::npos)
        << result.err;
}

// device-number writes 0x49 0xF9 and then polls the unit at its new number; a unit
// that kept its old one is found there and named.
TEST_F(CliDevice, DeviceNumberIsConfirmedAtTheNewAddress) {
    const CliResult result = OnUnit({"device-number", "7"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "deviceNumber\t7\n");
    const std::vector<std::string> sent = FromFirstWrite(frames);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Asks(sent[0]), std::make_pair(std::uint8_t{0x49}, std::uint8_t{0xF9}));
    EXPECT_EQ(WrittenWord(sent[0]), 0x0700);
    EXPECT_EQ(RequestAddress(sent[0]), 1);
    EXPECT_EQ(RequestCommand(sent[1]), 0x43);
    EXPECT_EQ(RequestAddress(sent[1]), 7);
    EXPECT_EQ(host->Snapshot().DeviceNumber(), 7);

    FaultyUnit keeping({0x49, 0xF9}, {});
    ASSERT_FALSE(keeping.Path().empty());
    const CliResult kept = Run({"--port", keeping.Path(), "device-number", "9"});
    EXPECT_EQ(kept.status, 4) << kept.err;
    EXPECT_NE(kept.err.find("deviceNumber (9 written, the unit holds 1)"), std::string::npos)
        << kept.err;
    const std::vector<std::string> asked = keeping.Received();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(RequestAddress(asked.back()), 1);
}

// factory-reset sends the program settings' authorisation text with 0x82 and names the
// parameters the unit then holds otherwise; it needs the engineer password.
TEST_F(CliDevice, FactoryResetSendsTheAuthorisationTextAndNamesWhatChanged) {
    ASSERT_EQ(OnUnit({"set", "--password-file", passwordFile, "heatOnPoint=6"}).status, 0);
    const CliResult refused = OnUnit({"factory-reset", "--password-file", Secret("x", "nope")});
    EXPECT_EQ(refused.status, 77) << refused.err;
    EXPECT_TRUE(frames.empty());

    const CliResult result = OnUnit({"factory-reset", "--password-file", passwordFile});
    ASSERT_EQ(result.status, 0) << result.err;
    auto reset = std::find_if(frames.begin(), frames.end(), [](const std::string& frame) {
        return RequestCommand(frame) == 0x82;
    });
    ASSERT_NE(reset, frames.end());
    EXPECT_NE(reset->find(std::string("r3set-auth\0", 11)), std::string::npos) << *reset;
    EXPECT_EQ(host->Snapshot().FactoryResets(), 1u);
    EXPECT_EQ(result.out, "factoryReset\tdone\nheatOnPoint\t5.00\n");

    ASSERT_TRUE(IniWrite(settings, "Device", "FACTORY_RESET_CODE", "other"));
    const CliResult wrongText = OnUnit({"factory-reset", "--password-file", passwordFile});
    EXPECT_EQ(wrongText.status, 1) << wrongText.err;
    EXPECT_EQ(host->Snapshot().FactoryResets(), 1u);
}

// serial-number writes the text in GB18030 with 0x83 and reads it back with 0x81;
// poll shows it as the device page does.
TEST_F(CliDevice, SerialNumberIsWrittenInGb18030AndReadBack) {
    const CliResult result = OnUnit({"serial-number", "--password-file", passwordFile,
                                     "--factory-code-file", factoryFile, "空调A1-0042"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "serialNumber\t空调A1-0042\n");
    const std::string bytes = host->Snapshot().SerialBytes();
    EXPECT_EQ(bytes.substr(0, 12), std::string("\xBF\xD5\xB5\xF7"
                                               "A1-0042",
                                               12));
    EXPECT_EQ(RequestCommand(frames.back()), 0x81);

    const CliResult poll = OnUnit({"poll"});
    ASSERT_EQ(poll.status, 0) << poll.err;
    EXPECT_NE(poll.out.find("\"空调A1-0042\"\n"), std::string::npos) << poll.out;

    const CliResult noCode = OnUnit({"serial-number", "--password-file", passwordFile, "X"});
    EXPECT_EQ(noCode.status, 77) << noCode.err;
    EXPECT_NE(noCode.err.find("no factory access code was given"), std::string::npos) << noCode.err;
    EXPECT_TRUE(frames.empty());
}

// Bad input is a usage error naming the valid range, and the unit is never opened.
TEST_F(CliSet, DeviceCommandsRefuseBadInputBeforeTheLine) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"self-test", "start", "327.68"}, "-327.68 to 327.67 degC"},
        {{"self-test", "start", "1.234"}, "at most two decimals"},
        {{"self-test", "start", "warm"}, "bad self-test temperature: warm"},
        {{"self-test", "start"}, "self-test needs start TEMP or stop"},
        {{"self-test", "pause"}, "self-test needs start TEMP or stop"},
        {{"device-number", "0"}, "1 to 99"},
        {{"device-number", "100"}, "1 to 99"},
        {{"device-number", "7x"}, "1 to 99"},
        {{"device-number"}, "device-number needs N"},
        {{"factory-reset", "now"}, "unexpected argument: now"},
        {{"serial-number", "SN-0123456789ABCDEFG"}, "at most 19 bytes in GB18030"},
        {{"serial-number", "空调空调空调空调空调"}, "at most 19 bytes"},
        {{"serial-number", "SN\xFF"}, "not UTF-8 text that GB18030 can hold"},
        {{"serial-number"}, "serial-number needs one TEXT"},
        {{"power", "off", "--password-file", "x"}, "--password-file does not go with power"},
        {{"factory-reset", "--factory-code-file", "x"}, "--factory-code-file does not go with"},
    };
    for (const auto& [words, says] : cases) {
        std::vector<std::string> args = {"--simulate"};
        args.insert(args.end(), words.begin(), words.end());
        simulatorStarted = false;
        const CliResult result = Run(args);
        EXPECT_EQ(result.status, 64) << says;
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
        EXPECT_FALSE(simulatorStarted) << says;
    }
}

// --- The change record --------------------------------------------------------------------

bool HasLine(const std::vector<std::string>& lines, std::initializer_list<const char*> parts) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const char* part) { return line.find(part) != std::string::npos; });
    });
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// Every write goes to the system log with who made it, the unit, each field's old and
// new value and whether the unit was read back holding it; refused and failed writes too.
TEST_F(CliDevice, EveryWriteIsRecordedInTheSystemLog) {
    const std::string uid = "(uid " + std::to_string(::getuid());
    const std::string on = "on unit COM";
    const std::string port = "(port " + host->SlavePath() + ", address 1): ";
    ASSERT_EQ(OnUnit({"set", "--password-file", passwordFile, "coolOnPoint=27.5", "heatOnPoint=5"})
                  .status,
              0);
    std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u) << Joined(lines);  // heatOnPoint already held 5.00
    EXPECT_TRUE(HasLine(lines, {"<13>", "calyx-cli[", "]: set by ", uid.c_str(), on.c_str(),
                                port.c_str(), "coolOnPoint 25.00 -> 27.50 confirmed"}))
        << Joined(lines);

    EXPECT_EQ(OnUnit({"set", "--password-file", Secret("w", "guess"), "coolOffPoint=16"}).status,
              77);
    lines = log.Take();
    const std::string given = "on unit " + host->SlavePath() + " (port " + host->SlavePath();
    EXPECT_TRUE(HasLine(lines, {"<12>", "set by ", given.c_str(),
                                "refused (the engineer password is wrong; nothing was sent): "
                                "coolOffPoint=16.00"}))
        << Joined(lines);

    ASSERT_EQ(OnUnit({"power", "off"}).status, 0);
    lines = log.Take();
    EXPECT_TRUE(HasLine(lines, {"<13>", "power by ", "power on -> off confirmed"}))
        << Joined(lines);

    FaultyUnit cut({}, {0x49, 0x90});
    ASSERT_FALSE(cut.Path().empty());
    EXPECT_EQ(Run({"--port", cut.Path(), "set", "--password-file", passwordFile, "coolOnPoint=27.5",
                   "heatOnPoint=6"})
                  .status,
              1);
    lines = log.Take();
    EXPECT_TRUE(HasLine(lines, {"<13>", "coolOnPoint 25.00 -> 27.50 confirmed; the write was cut"}))
        << Joined(lines);
    EXPECT_TRUE(HasLine(lines, {"<12>", "heatOnPoint 5.00 -> 6.00 not written; the write was cut"}))
        << Joined(lines);

    // A device command cut off: the read-back tells it did not take.
    FaultyUnit silent({}, {0x45, 0x1F});
    ASSERT_FALSE(silent.Path().empty());
    const CliResult cutPower = Run({"--port", silent.Path(), "power", "off"});
    EXPECT_EQ(cutPower.status, 1) << cutPower.err;
    EXPECT_NE(cutPower.err.find("written: none; not written: power"), std::string::npos)
        << cutPower.err;
    lines = log.Take();
    EXPECT_TRUE(HasLine(lines, {"<12>", "power on -> off not written; the write was cut"}))
        << Joined(lines);

    FaultyUnit ignoring({0x49, 0x8F}, {});
    ASSERT_FALSE(ignoring.Path().empty());
    EXPECT_EQ(
        Run({"--port", ignoring.Path(), "set", "--password-file", passwordFile, "coolOffPoint=16"})
            .status,
        4);
    lines = log.Take();
    EXPECT_TRUE(
        HasLine(lines, {"<12>", "coolOffPoint 15.00 -> 16.00 not held (the unit holds 15.00)"}))
        << Joined(lines);
}

}  // namespace
