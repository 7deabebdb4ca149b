// calyx-cli run in-process against its built-in simulated unit.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <variant>

#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "link/CommPort.h"
#include "link/DeviceFields.h"
#include "link/MonitorRow.h"
#include "sim/PtyHost.h"

namespace {

// --- A strict reader for the flat JSON object that poll --json prints ---------------

// A nested object or array, kept as its text.
struct RawJson {
    // The text keeps its outer brackets and is not parsed further. Tests search it for fragments,
    // so they depend on the exact spacing the CLI prints.
    std::string text;
};
using JsonValue = std::variant<long, std::string, RawJson>;

// A cursor over one text: pos_ moves forward only, so an object serves for a single Parse. Nested
// values are not broken down, which keeps the reader small while the top level stays strict enough
// to catch stray or missing punctuation.
class FlatJson {
public:
    explicit FlatJson(std::string text) : text_(std::move(text)) {}

    // False when the text is not one flat object of string keys and number/string values.
    bool Parse(std::map<std::string, JsonValue>& object) {
        if (!Expect('{')) {
            return false;
        }
        Skip();
        // The empty object needs its own exit because the loop below demands a key first.
        if (Peek() == '}') {
            ++pos_;
            return AtEnd();
        }
        for (;;) {
            // After a comma the loop comes back here and insists on another key, so a trailing
            // comma as in {"a":1,} is refused when String meets the closing brace.
            std::string key;
            if (!String(key) || !Expect(':')) {
                return false;
            }
            Skip();
            // The first character picks the reader but is not consumed, since Nested, String and
            // Number each take their own opening character.
            if (Peek() == '{' || Peek() == '[') {
                RawJson raw;
                if (!Nested(raw.text)) {
                    return false;
                }
                object[key] = raw;
            } else if (Peek() == '"') {
                std::string value;
                if (!String(value)) {
                    return false;
                }
                // A repeated key overwrites the earlier value. The map then has fewer entries than
                // the text has members, which the size check in the poll test would notice.
                object[key] = value;
            } else {
                long value = 0;
                // Only whole numbers pass. For 1.5 Number takes the 1 and returns true, then the
                // point is neither a comma nor a closing brace and Parse fails. The words true,
                // false and null fail here at once because they hold no digit.
                if (!Number(value)) {
                    return false;
                }
                object[key] = value;
            }
            Skip();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            return Expect('}') && AtEnd();
        }
    }

private:
    // The end of the text reads as '\0', so callers need no bounds check of their own. No reader
    // accepts '\0' as part of a value, so a text that breaks off is refused.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Skip() {
        // The cast matters because isspace is undefined for negative values, and bytes of UTF-8
        // text are negative where char is signed.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }
    // On a mismatch the white space before the character has been consumed but the character
    // itself has not, so the caller can still look at it.
    bool Expect(char c) {
        Skip();
        if (Peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool AtEnd() {
        Skip();
        return pos_ == text_.size();
    }
    // A balanced {...} or [...], strings inside taken whole.
    bool Nested(std::string& out) {
        // Called with pos_ on an opening bracket. Both kinds of bracket share one depth counter:
        // for {"a":[1]} it goes 1, 2, 1, 0, and the copy ends just after the bracket that brings
        // it back to 0.
        const std::size_t start = pos_;
        int depth = 0;
        do {
            const char c = Peek();
            // A string is stepped over as a unit so that brackets inside it do not change the
            // depth. Its content is thrown away here because the whole span is copied at the end.
            if (c == '"') {
                std::string ignored;
                if (!String(ignored)) {
                    return false;
                }
                // In a do-while loop, continue goes on to test depth > 0. That holds here, because
                // the first character was a bracket and has already raised the depth.
                continue;
            }
            if (c == '\0') {
                return false;
            }
            depth += (c == '{' || c == '[') ? 1 : (c == '}' || c == ']') ? -1 : 0;
            ++pos_;
        } while (depth > 0);
        out = text_.substr(start, pos_ - start);
        return true;
    }
    bool Number(long& value) {
        const std::size_t start = pos_;
        if (Peek() == '-') {
            ++pos_;
        }
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            ++pos_;
        }
        // Refuses both an empty match and a minus sign without digits, which stol would answer
        // with an exception instead of a plain false.
        if (pos_ == start || (pos_ == start + 1 && text_[start] == '-')) {
            return false;
        }
        value = std::stol(text_.substr(start, pos_ - start));
        return true;
    }
    // Characters are appended to out, so callers pass an empty string. Bytes from 0x80 up are
    // copied unchanged, which lets UTF-8 text through without decoding it.
    bool String(std::string& out) {
        if (!Expect('"')) {
            return false;
        }
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            // Compared as a signed char, a UTF-8 byte such as 0xE7 would be negative, fall below
            // 0x20 and be taken for a control character.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                return true;
            }
            if (byte < 0x20) {
                return false;  // raw control bytes are not allowed through
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // If the backslash is the last character, Peek gives '\0', pos_ goes one past the end
            // and the final branch returns false, so the text is not read beyond its end.
            const char e = Peek();
            ++pos_;
            if (e == '"' || e == '\\' || e == '/') {
                out.push_back(e);
            } else if (e == 'n') {
                out.push_back('\n');
            } else if (e == 'u' && pos_ + 4 <= text_.size()) {
                const long code = std::stol(text_.substr(pos_, 4), nullptr, 16);
                if (code >= 0xA0) {
                    return false;  // only control characters are escaped
                }
                if (code >= 0x80) {
                    out.push_back('\xC2');  // a C1 control in UTF-8
                }
                out.push_back(static_cast<char>(code));
                pos_ += 4;
            } else {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// The outcome of one in-process run. The tests below expect status 0 for success, 1 for no valid
// answer, 2 for a port that is absent, 3 for one that cannot be opened, 64 for a usage error and
// 73 for an output file that cannot be written.
struct CliResult {
    int status;
    std::string out;
    std::string err;
};

CliResult RunCalyxCli(const std::vector<std::string>& args, const CliHooks& hooks = {}) {
    std::ostringstream out;
    std::ostringstream err;
    // An empty settings file keeps a Config.ini in the working folder or the user's own one from
    // changing the result. The test's arguments come afterwards, so a test can name another
    // --config and expect that one to count.
    std::vector<std::string> all = {"--config", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    const int status = RunCli(all, out, err, hooks);
    return {status, out.str(), err.str()};
}

// A file that cannot be opened reads as empty text, without a failure. The interrupt test relies
// on this while it waits for a CSV that does not exist yet.
std::string ReadWhole(const std::string& path) {
    std::string content;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            content.append(buffer, n);
        }
        std::fclose(file);
    }
    return content;
}

// ISO 8601 local time with milliseconds and the UTC offset: 2026-12-15T06:41:34.123+01:00.
bool IsIsoTime(const std::string& text) {
    // In the pattern d stands for a digit and + for either sign; every other character must match
    // itself. Only the shape is checked, so a month of 99 would pass. The length is one less than
    // sizeof because of the closing NUL.
    static constexpr char PATTERN[] = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    if (text.size() != sizeof PATTERN - 1) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char want = PATTERN[i];
        const bool fits = want == 'd'   ? text[i] >= '0' && text[i] <= '9'
                          : want == '+' ? text[i] == '+' || text[i] == '-'
                                        : text[i] == want;
        if (!fits) {
            return false;
        }
    }
    return true;
}

// Counts line ends, not pieces of text: a last line without its newline is not counted. A check
// for one line therefore also requires that the line is finished.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Picks the command code out of each request. In "~21016047..." the address 01 stands at index 3
// and the command 47 at index 7, which gives 0x47. Each frame must have at least seven characters,
// or substr throws.
std::vector<std::uint8_t> RequestCodes(const std::vector<std::string>& frames) {
    std::vector<std::uint8_t> codes;
    for (const std::string& frame : frames) {
        codes.push_back(static_cast<std::uint8_t>(std::stoi(frame.substr(7, 2), nullptr, 16)));
    }
    return codes;
}

// Shared set-up for runs against the simulated unit. A test may change unitOptions or add hooks
// before it calls RunCalyxCli with hooks; afterwards frames holds the requests of the latest
// simulated run. Runs made without hooks leave frames untouched.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/calyx-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder = dir;
        unitOptions.baudRate = 0;
        unitOptions.timeScale = 0.0;  // readings hold still, so they can be compared
        // The hooks hold the address of the fixture's options, so a change a test makes before the
        // run, such as faults.silent, still takes effect.
        hooks.simulatorOptions = &unitOptions;
        // The frames are copied out while the simulated unit still exists. They are assigned, not
        // appended, so a second run in the same test starts from a fresh list.
        hooks.simulatorStopping = [this](CPtyHost& host) { frames = host.ReceivedFrames(); };
    }
    // Removes just the two file names that most tests share. rmdir succeeds only on an empty
    // folder, so a test that creates anything else there removes it itself.
    void TearDown() override {
        std::remove((folder + "/log.csv").c_str());
        std::remove((folder + "/image.hex").c_str());
        ::rmdir(folder.c_str());
    }

    std::string folder;
    SimHostOptions unitOptions;
    CliHooks hooks;
    std::vector<std::string> frames;
};

// One poll compared with the unit's own record, field by field. The hook first sets values that
// are hard to print: a negative temperature, an active alarm, and a name that needs both a
// character set conversion and JSON escapes.
TEST_F(CliTest, PollJsonIsValidAndEqualsTheUnitsTruth) {
    DeviceState truth{};
    hooks.simulatorStarted = [&](CPtyHost& host) {
        host.WithUnit([](CSimulatedUnit& unit) {
            SimIdentity identity = unit.Identity();
            identity.deviceName = "\xBF\xD5\xB5\xF7\x01\"\\/a";  // 空调 in GB18030
            unit.SetIdentity(identity);
            unit.Environment().supplyVoltage = 6000;  // above the over-voltage limit
            unit.SetTemperatures(-1234, 4321);
        });
        // Taken after the changes above so that the record includes the alarm they raise. With
        // timeScale at 0 the readings the CLI polls later are still the same.
        truth = host.Snapshot().Record();
    };
    const CliResult result = RunCalyxCli({"--simulate", "poll", "--json"}, hooks);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty());

    std::map<std::string, JsonValue> json;
    ASSERT_TRUE(FlatJson(result.out).Parse(json)) << result.out;
    // The four members beyond the device fields are schema, scaled, alarms and switches.
    EXPECT_EQ(json.size(), DeviceFields().size() + 4);
    // std::get throws when the value has another type, so these lines check the type as well as
    // the value. An absent key would be created as the number 0.
    EXPECT_EQ(std::get<long>(json["schema"]), 3);
    const std::string scaled = std::get<RawJson>(json["scaled"]).text;
    // The raw value is in hundredths of a degree: -1234 appears as -12.34 with two decimals. A
    // field without a fraction, like the fan speed below, is printed as a plain integer.
    EXPECT_NE(scaled.find("\"returnAirTemp\": {\"value\": -12.34, \"unit\": \"degC\"}"),
              std::string::npos)
        << scaled;
    EXPECT_NE(scaled.find("\"innerFanSpeed\": {\"value\": " + std::to_string(truth.innerFanSpeed) +
                          ", \"unit\": \"rpm\"}"),
              std::string::npos)
        << scaled;
    // Text fields have no unit or scale, so they must not turn up among the scaled values.
    EXPECT_EQ(scaled.find("deviceName"), std::string::npos) << scaled;
    const std::string alarms = std::get<RawJson>(json["alarms"]).text;
    const std::string switches = std::get<RawJson>(json["switches"]).text;
    // Makes sure the alarm is really raised in the unit; without it the search for its name below
    // would not test the decoding of a set bit.
    ASSERT_NE(truth.alarmBits & AL_OVER_VOLTAGE, 0);
    EXPECT_NE(alarms.find("\"overVoltage\""), std::string::npos) << alarms;
    EXPECT_EQ(alarms.find("\"underVoltage\""), std::string::npos) << alarms;
    // Each name brings two quotes, so half the quotes is the number of names. Comparing it with
    // the number of set bits catches a bit that has no name as well as a name listed without its
    // bit.
    EXPECT_EQ(std::count(alarms.begin(), alarms.end(), '"') / 2,
              std::popcount(static_cast<unsigned>(truth.alarmBits)))
        << alarms;
    EXPECT_EQ(std::count(switches.begin(), switches.end(), '"') / 2,
              std::popcount(static_cast<unsigned>(truth.statusBits)))
        << switches;
    // Checked in both directions, because the state of this switch follows from the unit's control
    // and is not set by the test.
    EXPECT_EQ(switches.find("\"tec\"") != std::string::npos, (truth.statusBits & ST_TEC) != 0)
        << switches;
    // The two temperatures are given as the numbers set above instead of being taken from truth,
    // so a mistake in the record itself would show up too.
    const std::pair<const char*, long> numbers[] = {
        {"supplyVoltage", truth.supplyVoltage},
        {"tecCurrent", truth.tecCurrent},
        {"returnAirTemp", -1234},
        {"hotSideTemp", 4321},
        {"innerFanSpeed", truth.innerFanSpeed},
        {"outerFanSpeed", truth.outerFanSpeed},
        {"tecPercent", truth.tecPercent},
        {"actualTemp", truth.actualTemp},
        {"simulationRemaining", truth.simulationRemaining},
        {"simulationActive", truth.simulationActive},
        {"statusBits", truth.statusBits},
        {"alarmBits", truth.alarmBits},
        {"softwareVersion", truth.softwareVersion},
        {"hardwareVersion", truth.hardwareVersion},
        {"switchTime", truth.switchTime},
        {"fanPoles", truth.fanPoles},
        {"paramFlags", truth.paramFlags},
        {"returnAirOffset", truth.returnAirOffset},
        {"protectSensorOffset", truth.protectSensorOffset},
        {"coolOnPoint", truth.coolOnPoint},
        {"coolOffPoint", truth.coolOffPoint},
        {"heatOnPoint", truth.heatOnPoint},
        {"heatOffPoint", truth.heatOffPoint},
        {"innerFanMidPower", truth.innerFanMidPower},
        {"innerFanFullPower", truth.innerFanFullPower},
        {"outerFanLowPower", truth.outerFanLowPower},
        {"outerFanHighPower", truth.outerFanHighPower},
        {"outerFanLowTemp", truth.outerFanLowTemp},
        {"outerFanHighTemp", truth.outerFanHighTemp},
        {"emergencyOnPoint", truth.emergencyOnPoint},
        {"emergencyOffPoint", truth.emergencyOffPoint},
        {"h2ExhaustWork", truth.h2ExhaustWork},
        {"h2ExhaustInterval", truth.h2ExhaustInterval},
        {"highTempAlarm", truth.highTempAlarm},
        {"lowTempAlarm", truth.lowTempAlarm},
        {"overTempProtect", truth.overTempProtect},
        {"overVoltage", truth.overVoltage},
        {"overVoltageRelease", truth.overVoltageRelease},
        {"underVoltage", truth.underVoltage},
        {"underVoltageRelease", truth.underVoltageRelease},
        {"overCurrent", truth.overCurrent},
    };
    for (const auto& [name, value] : numbers) {
        // Without this check json[name] would create a missing key with the value 0, and a field
        // whose true value is 0 would pass although it was not printed.
        ASSERT_TRUE(json.count(name)) << name;
        EXPECT_EQ(std::get<long>(json[name]), value) << name;
    }
    // The bytes set in the unit come back as UTF-8, and the control character, quote and backslash
    // survive the escaping unchanged.
    EXPECT_EQ(std::get<std::string>(json["deviceName"]), "空调\x01\"\\/a");
    EXPECT_EQ(std::get<std::string>(json["manufacturerName"]), truth.manufacturerName);
    EXPECT_EQ(std::get<std::string>(json["softwareName"]), truth.softwareName);
    EXPECT_EQ(std::get<std::string>(json["serialNumber"]), truth.serialNumber);
    // A full poll is these six commands, in this order and once each; a repeated code would mean
    // that an attempt had failed.
    EXPECT_EQ(RequestCodes(frames),
              (std::vector<std::uint8_t>{0x42, 0x43, 0x44, 0x47, 0x51, 0x81}));
}

TEST_F(CliTest, ParamsReadsOnlyTheParameterBlock) {
    const CliResult result = RunCalyxCli({"--simulate", "params", "--json"}, hooks);
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<std::string, JsonValue> json;
    ASSERT_TRUE(FlatJson(result.out).Parse(json)) << result.out;
    // The same setting is checked raw here and scaled below: 2000 hundredths are 20.00 A.
    EXPECT_EQ(std::get<long>(json["overCurrent"]), 2000);
    EXPECT_EQ(json.count("returnAirTemp"), 0u);
    EXPECT_EQ(json.count("alarms"), 0u);  // not read by params
    EXPECT_NE(std::get<RawJson>(json["scaled"])
                  .text.find("\"overCurrent\": {\"value\": 20.00, \"unit\": \"A\"}"),
              std::string::npos);
    EXPECT_EQ(RequestCodes(frames), std::vector<std::uint8_t>{0x47});
}

TEST_F(CliTest, EachFailureGivesItsStatusAndOneLine) {
    // Each row gives the arguments, the expected status and a fragment of the message. A port that
    // does not exist gives 2, while one that exists but is not a serial device gives 3. Everything
    // that is wrong with the command line or the settings file gives 64.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--port", "COM250", "poll"}, 2, "COM250 is not present"},
        {{"--port", "/nonexistent/ttyX", "poll"}, 2, "/nonexistent/ttyX"},
        {{"--port", "/dev/null", "poll"}, 3, "not a serial port"},
        {{"--port", "/tmp", "poll"}, 3, "not a serial port"},
        {{}, 64, "no command"},
        {{"pol"}, 64, "unknown command: pol"},
        {{"poll", "--interval", "100"}, 64, "--interval does not go with poll"},
        {{"--baud", "fast", "poll"}, 64, "bad baud rate"},
        {{"--parity", "ODDISH", "poll"}, 64, "bad parity"},
        {{"--port"}, 64, "--port needs a value"},
        {{"eeprom"}, 64, "needs a file name"},
        {{"--config", "/nonexistent/Config.ini", "poll"},
         64,
         "settings file /nonexistent/Config.ini does not exist"},
        {{"monitor", "--append"}, 64, "--append needs --csv"},
        {{"poll", "--append"}, 64, "--append does not go with poll"},
        {{"--bogus", "poll"}, 64, "unknown option: --bogus"},
        {{"--json=1", "poll"}, 64, "unknown option: --json=1"},
        {{"--port=", "poll"}, 64, "--port needs a port name"},
        {{"--port", "", "poll"}, 64, "--port needs a port name"},
        {{"--port", "COM0", "poll"}, 64, "bad port: COM0 (COM1 to COM256)"},
        {{"--port", "COM-1", "poll"}, 64, "bad port: COM-1"},
        {{"--port", "com99999", "poll"}, 64, "bad port: com99999"},
        {{"--port=COM257", "poll"}, 64, "bad port: COM257"},
        {{"--address", "0", "poll"}, 64, "bad address: 0 (1 to 254)"},
        {{"--address=255", "poll"}, 64, "bad address: 255"},
        {{"poll", "extra"}, 64, "unexpected argument: extra"},
    };
    for (const auto& c : cases) {
        // No hooks are passed and no row asks for --simulate, so the rows that name a port go
        // through the lookup of real ports.
        const CliResult result = RunCalyxCli(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        // Scripts and logs get one finished line per failure, with no usage text after it.
        EXPECT_EQ(Lines(result.err), 1) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

// With no answer at all, the first command is tried three times and the other five commands of the
// poll are not sent. Nothing may reach standard output, so a script cannot mistake a partial
// result for a reading.
TEST_F(CliTest, SilentUnitMeansNoValidAnswer) {
    unitOptions.faults.silent = true;
    const CliResult result = RunCalyxCli({"--simulate", "poll"}, hooks);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no valid answer"), std::string::npos);
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(RequestCodes(frames),
              (std::vector<std::uint8_t>{0x42, 0x42, 0x42}));  // three attempts, then the list ends
}

// The simulated unit listens at address 1 only: a request to 7 goes unanswered.
TEST_F(CliTest, AddressGoesIntoEveryRequest) {
    const CliResult result = RunCalyxCli({"--simulate", "--address=7", "poll"}, hooks);
    EXPECT_EQ(result.status, 1) << result.err;
    // Three attempts of the first command, each of which must carry the address; it is written as
    // two hex digits from index 3.
    ASSERT_EQ(frames.size(), 3u);
    for (const std::string& frame : frames) {
        EXPECT_EQ(frame.substr(3, 2), "07") << frame;
    }
    // A second run without --address shows the default of 1. The stopping hook has replaced frames
    // by then, so the single params request is all it holds.
    ASSERT_EQ(RunCalyxCli({"--simulate", "params"}, hooks).status, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(3, 2), "01") << frames[0];
}

// "08:12:03.417 " and the rest of a trace line.
bool HasTraceTime(const std::string& line) {
    static constexpr char PATTERN[] = "dd:dd:dd.ddd ";
    if (line.size() < sizeof PATTERN - 1) {
        return false;
    }
    // Stops before the pattern's closing NUL, so exactly the 13 characters of the time and the
    // space after it are compared. The rest of the line is free.
    for (std::size_t i = 0; i + 1 < sizeof PATTERN; ++i) {
        const bool fits =
            PATTERN[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == PATTERN[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

// Returns the lines that contain part, and on the way checks the time stamp of each line,
// including those it leaves out. The check is an EXPECT, so a bad line is reported without ending
// the test.
std::vector<std::string> TraceLines(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(HasTraceTime(line)) << line;
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Each fault of the unit on every attempt: the trace names it three times, the final
// message once.
TEST_F(CliTest, TraceShowsEveryFrameAndWhyEachAttemptFailed) {
    const struct {
        SimFault fault;
        const char* reason;
    } cases[] = {
        {SimFault::Drop, "no answer (silence)"},
        {SimFault::CorruptChecksum, "validation failed: CHKSUM"},
        {SimFault::RtnError, "the unit refused the command: RTN 04"},
    };
    // This name is not among those TearDown removes, so the test deletes the file at its end.
    const std::string path = folder + "/trace.txt";
    for (const auto& c : cases) {
        // Truncating on every round makes the counts below belong to one fault only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        hooks.traceFd = fd;
        // Three forced faults cover all three attempts at the single command of params, so the run
        // has no chance to recover.
        hooks.simulatorStarted = [&c](CPtyHost& host) { host.ForceFault(c.fault, 3); };
        const CliResult result = RunCalyxCli({"--simulate", "--trace", "params"}, hooks);
        // The descriptor stays the test's own: a close that succeeds here also shows that the CLI
        // has not closed it.
        ASSERT_EQ(::close(fd), 0);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("(last attempt: " + std::string(c.reason) + ")"),
                  std::string::npos)
            << result.err;
        const std::string trace = ReadWhole(path);
        // The fragment reaches as far as the command code: address 01 and command 47, sent three
        // times.
        EXPECT_EQ(TraceLines(trace, " TX ~21016047").size(), 3u) << trace;
        const std::vector<std::string> failures = TraceLines(trace, " failed: ");
        ASSERT_EQ(failures.size(), 3u) << trace;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(failures[static_cast<std::size_t>(i)].find(
                          "attempt " + std::to_string(i + 1) + " of 3 for 47 failed: " + c.reason),
                      std::string::npos)
                << failures[static_cast<std::size_t>(i)];
        }
        // A dropped answer leaves nothing to show as received. With the other two faults an answer
        // arrives and is then refused, so each attempt has its RX line.
        EXPECT_EQ(TraceLines(trace, " RX ").size(), c.fault == SimFault::Drop ? 0u : 3u) << trace;
    }
    std::remove(path.c_str());
}

// The descriptor is supplied in both rounds, so the option alone decides whether anything is
// written. params is one command, hence one TX and one RX line when traced.
TEST_F(CliTest, TraceOnlyWhenAskedFor) {
    const std::string path = folder + "/trace.txt";
    for (const bool traced : {true, false}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        hooks.traceFd = fd;
        std::vector<std::string> args = {"--simulate", "params"};
        if (traced) {
            args.push_back("--trace");
        }
        const CliResult result = RunCalyxCli(args, hooks);
        ASSERT_EQ(::close(fd), 0);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string trace = ReadWhole(path);
        EXPECT_EQ(TraceLines(trace, " TX ~").size(), traced ? 1u : 0u) << trace;
        EXPECT_EQ(TraceLines(trace, " RX ~").size(), traced ? 1u : 0u) << trace;
        EXPECT_EQ(Lines(trace), traced ? 2 : 0) << trace;
    }
    std::remove(path.c_str());
}

// Three runs give four lines, header included, both on standard output and in the file. The first
// run sends the six commands of the full poll and the next two send three each, twelve requests in
// all.
TEST_F(CliTest, MonitorWritesTheHeaderAndOneRowPerRun) {
    const std::string csv = folder + "/log.csv";
    const CliResult result = RunCalyxCli(
        {"--simulate", "monitor", "--interval", "100", "--count", "3", "--csv", csv}, hooks);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out), 4);

    std::ifstream file(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(lines[0].rfind("time,result,supplyVoltage (V),", 0), 0u) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','),
                  std::count(lines[0].begin(), lines[0].end(), ','));
        EXPECT_NE(lines[i].find(",done,"), std::string::npos) << lines[i];
        EXPECT_TRUE(IsIsoTime(lines[i].substr(0, lines[i].find(',')))) << lines[i];
    }
    // The full poll once, then the short one.
    EXPECT_EQ(RequestCodes(frames),
              (std::vector<std::uint8_t>{0x42, 0x43, 0x44, 0x47, 0x51, 0x81, 0x42, 0x43, 0x44, 0x42,
                                         0x43, 0x44}));
}

// Scripts read the columns by position: the ones of earlier versions stay first and in
// their order; one 0/1 column per switch state and alarm follows, named as in poll --json.
TEST_F(CliTest, MonitorCsvKeepsItsColumnsAndAddsOneBitColumnPerSwitchAndAlarm) {
    DeviceState truth{};
    hooks.simulatorStarted = [&](CPtyHost& host) {
        host.WithUnit([](CSimulatedUnit& unit) {
            unit.Environment().supplyVoltage = 6000;  // above the over-voltage limit
            unit.SetTemperatures(-1234, 4321);
        });
        truth = host.Snapshot().Record();
    };
    const std::string csv = folder + "/log.csv";
    const CliResult result =
        RunCalyxCli({"--simulate", "monitor", "--count", "1", "--csv", csv}, hooks);
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream file(ReadWhole(csv));
    std::string header, row;
    ASSERT_TRUE(std::getline(file, header));
    ASSERT_TRUE(std::getline(file, row));
    // The trailing comma is part of the check: more columns must follow alarmBits.
    const std::string earlier =
        "time,result,supplyVoltage (V),tecCurrent (A),returnAirTemp (degC),hotSideTemp (degC),"
        "innerFanSpeed (rpm),outerFanSpeed (rpm),tecPercent (%),actualTemp (degC),"
        "simulationRemaining (s),simulationActive,statusBits,alarmBits,";
    EXPECT_EQ(header.rfind(earlier, 0), 0u) << header;
    const auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::string cell;
        for (std::istringstream in(line); std::getline(in, cell, ',');) cells.push_back(cell);
        // getline gives no cell for the empty text after a final comma: "a,b," would split into
        // two cells. Adding the third keeps the number of cells equal to the number of columns.
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        return cells;
    };
    const std::vector<std::string> names = split(header);
    const std::vector<std::string> cells = split(row);
    ASSERT_EQ(cells.size(), names.size()) << row;
    std::map<std::string, std::string> value;
    for (std::size_t i = 0; i < names.size(); ++i) value[names[i]] = cells[i];
    EXPECT_EQ(value["returnAirTemp (degC)"], "-12.34");
    EXPECT_EQ(value["statusBits"], DisplayValue(*FindDeviceField("statusBits"), truth));
    EXPECT_EQ(value["alarmBits"], DisplayValue(*FindDeviceField("alarmBits"), truth));
    // The bit columns are the last ones, so their start is counted back from the end. The column
    // just before must be alarmBits, which proves that nothing was slipped in between.
    const std::size_t firstBit = names.size() - SwitchNames().size() - AlarmNames().size();
    EXPECT_EQ(names[firstBit - 1], "alarmBits") << header;
    int alarmsOn = 0;
    for (const BitName& bit : SwitchNames())
        EXPECT_EQ(value[bit.name], (truth.statusBits & bit.bit) != 0 ? "1" : "0") << bit.name;
    for (const BitName& bit : AlarmNames()) {
        EXPECT_EQ(value[bit.name], (truth.alarmBits & bit.bit) != 0 ? "1" : "0") << bit.name;
        // Counts the alarm columns that show 1. The total is compared with the number of set bits
        // below, so an alarm bit without a column of its own would be noticed.
        alarmsOn += value[bit.name] == "1";
    }
    EXPECT_EQ(value["overVoltage"], "1");
    EXPECT_EQ(alarmsOn, std::popcount(static_cast<unsigned>(truth.alarmBits)));
    // The terminal line has the same columns.
    EXPECT_NE(result.out.find("\toverVoltage\t"), std::string::npos) << result.out;
}

// The expected requests tell the story: six for the full poll, 0x42 three times while the short
// poll fails, then all six again because the next run does not trust what was read before the
// failure.
TEST_F(CliTest, MonitorGoesBackToTheFullPollWhenTheShortPollFails) {
    std::thread saboteur;
    hooks.simulatorStarted = [&](CPtyHost& host) {
        // The wait needs its own thread: the hook has to return before the CLI can send the six
        // requests being waited for. The 300 ms interval leaves time to force the fault before the
        // second run begins.
        saboteur = std::thread([&host] {
            // Once the full poll is through, the short poll's first command goes unanswered.
            if (host.WaitForHandled(6, 10000)) {
                host.ForceFault(SimFault::Drop, 3);
            }
        });
    };
    const CliResult result = RunCalyxCli({"--simulate", "monitor", "--interval", "300", "--count",
                                          "3", "--csv", folder + "/log.csv"},
                                         hooks);
    // Joined before the first check that can leave the test, because destroying a thread that is
    // still joinable ends the whole process.
    saboteur.join();
    // A run without an answer is recorded as a row and does not count as a failure of the monitor.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\tno answer\t"), std::string::npos) << result.out;
    // The failed run's readings are left empty, not taken over from the run before.
    const std::string columns = MonitorHeader(',');
    // The header has one comma fewer than it has columns, and one of them stands between time and
    // result. The rest follow the result: for "time,result,a,b" that is 3 - 1 = 2, so a failed row
    // ends in "no answer,,".
    const std::string emptyReadings(
        static_cast<std::size_t>(std::count(columns.begin(), columns.end(), ',')) - 1, ',');
    EXPECT_NE(ReadWhole(folder + "/log.csv").find(",no answer" + emptyReadings + "\n"),
              std::string::npos)
        << ReadWhole(folder + "/log.csv");
    EXPECT_EQ(RequestCodes(frames),
              (std::vector<std::uint8_t>{0x42, 0x43, 0x44, 0x47, 0x51, 0x81, 0x42, 0x42, 0x42, 0x42,
                                         0x43, 0x44, 0x47, 0x51, 0x81}));
}

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) each end the run in order.
TEST_F(CliTest, InterruptEndsTheMonitorWithACompleteCsv) {
    const std::string csv = folder + "/log.csv";
    // The runs share this process, so each one must install its handling anew or the signal would
    // kill the test program. The CSV is deleted after each round; otherwise the next thread would
    // count the old rows and send its signal too early.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::thread interrupter;
        hooks.simulatorStarted = [&](CPtyHost&) {
            interrupter = std::thread([&csv, signal] {
                // Two rows on disk, then the signal.
                for (int i = 0; i < 2000; ++i) {
                    // Three lines are the header and two rows. The loop gives up after about 2000
                    // times 5 ms, or ten seconds, and the signal is sent in either case, so the
                    // run below cannot go on for ever.
                    if (Lines(ReadWhole(csv)) >= 3) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ::kill(::getpid(), signal);
            });
        };
        // There is no --count, so it is the signal that ends this run.
        const CliResult result =
            RunCalyxCli({"--simulate", "monitor", "--interval", "20", "--csv", csv}, hooks);
        interrupter.join();
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string content = ReadWhole(csv);
        ASSERT_FALSE(content.empty());
        // A final newline shows that the last row was written whole before the run ended.
        EXPECT_EQ(content.back(), '\n');
        EXPECT_GE(Lines(content), 3);  // the header and at least the two runs before the signal
        ::unlink(csv.c_str());
    }
}

TEST_F(CliTest, EepromWritesTheImageOfWhatWasRead) {
    const std::string path = folder + "/image.hex";
    const CliResult result = RunCalyxCli({"--simulate", "eeprom", path}, hooks);
    ASSERT_EQ(result.status, 0) << result.err;
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    // 32 data records and the end record.
    ASSERT_EQ(lines.size(), 33u);
    // paramFlags as the unit holds it (0x019F) and its fan poles (0x000A) at offsets 21-24.
    EXPECT_EQ(lines[0].substr(9 + 21 * 2, 8), "019F000A");
    // The end-of-file record of Intel HEX. getline removes only the newline, so the \r left over
    // shows that the lines end in CR LF.
    EXPECT_EQ(lines[32], ":00000001FF\r");

    // The folder does not exist, so the image cannot be created: the status for an output file,
    // with one line of explanation.
    const CliResult failed =
        RunCalyxCli({"--simulate", "eeprom", folder + "/missing/image.hex"}, hooks);
    EXPECT_EQ(failed.status, 73);
    EXPECT_EQ(Lines(failed.err), 1);
}

TEST_F(CliTest, PortsListTheSimulatedUnitUnderItsComNumber) {
    const CliResult result = RunCalyxCli({"--simulate", "--port", "COM7", "ports"}, hooks);
    ASSERT_EQ(result.status, 0) << result.err;
    // Columns are separated by tabs: the device path, the COM number and the state. --port gives
    // the simulated unit its number here.
    const std::size_t line = result.out.find("\tCOM7\tcan be opened\n");
    ASSERT_NE(line, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("/unit\tCOM7"), std::string::npos) << result.out;
}

// Without --config the CLI reads the graphical program's Config.ini: the working
// folder's when there is one, else the per-user one, so a port chosen in the program's
// Options is polled.
TEST_F(CliTest, ConfigOfTheGraphicalProgramGivesTheDefaultPort) {
    // This test hosts the unit itself and calls RunCli directly, since RunCalyxCli would add a
    // --config and so bypass the search for the settings file.
    CPtyHost unit(unitOptions);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    const std::string user = folder + "/xdg";
    const std::string work = folder + "/work";
    std::filesystem::create_directories(user + "/calyx");
    std::filesystem::create_directories(work);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the CLI reads it. The Ports section ties COM40 to the unit's device path.
    std::ofstream(user + "/calyx/Config.ini")
        << "[Configure]\nPORT=COM40\n[Ports]\nCOM40=" << unit.SlavePath() << "\n";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string savedValue = saved != nullptr ? saved : "";
    const std::filesystem::path savedFolder = std::filesystem::current_path();
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", user.c_str(), 1), 0);
    // The working folder and the environment belong to the whole process. Both are put back before
    // the results are checked, so a failed check does not affect later tests.
    std::filesystem::current_path(work);
    std::ostringstream out;
    std::ostringstream err;
    const int fromUser = RunCli({"params"}, out, err);
    // A Config.ini in the working folder comes first.
    std::ofstream("Config.ini") << "[Configure]\nPORT=COM41\n[Ports]\nCOM41=" << folder
                                << "/none\n";
    std::ostringstream localErr;
    const int fromWork = RunCli({"params"}, out, localErr);
    std::filesystem::current_path(savedFolder);
    if (saved != nullptr) {
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(fromUser, 0) << err.str();
    EXPECT_NE(out.str().find("coolOnPoint"), std::string::npos) << out.str();
    // One request in total: the first run reached this unit, while the second followed COM41 to a
    // path that does not exist and sent it nothing.
    EXPECT_EQ(unit.ReceivedCount(), 1u);
    EXPECT_EQ(fromWork, 2) << localErr.str();
    EXPECT_NE(localErr.str().find("COM41"), std::string::npos) << localErr.str();
    // The settings files lie in subfolders, which TearDown does not clear.
    std::filesystem::remove_all(user);
    std::filesystem::remove_all(work);
}

TEST_F(CliTest, DevicePathGetsAComNumberAndIsPolled) {
    CPtyHost unit(unitOptions);
    ASSERT_TRUE(unit.Start()) << unit.Error();
    // Without --simulate the pseudo-terminal is opened by its path like any other serial device,
    // which covers the real port code.
    const CliResult result = RunCalyxCli({"--port", unit.SlavePath(), "--baud", "19200", "poll"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("returnAirTemp        2700    27.00 degC\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("deviceName           \"TEC-SIM\"\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(unit.ReceivedCount(), 6u);
}

// ttyS0 is COM1 in the port list, so --port with its path is COM1 too (it used to take
// the first number the list left free).
TEST_F(CliTest, DevicePathKeepsTheComNumberOfThePortList) {
    // A small copy of the folders the port list is built from, so the result does not depend on
    // the serial ports of the machine running the test.
    const std::string sys = folder + "/sys";
    const std::string dev = folder + "/dev";
    for (const char* node : {"ttyS0", "ttyS1"}) {
        std::filesystem::create_directories(sys + "/" + node + "/hw");
        std::filesystem::create_directories(dev);
        std::filesystem::create_directory_symlink(sys + "/" + node + "/hw",
                                                  sys + "/" + node + "/device");
        std::ofstream(sys + "/" + node + "/type") << "4\n";
        std::ofstream(dev + "/" + node) << "";  // a plain file: listed, not a serial port
    }
    const EnumerationRoots roots{sys, dev};
    // The hooks keep a pointer to this local object, so it has to live until the last run of the
    // test.
    hooks.roots = &roots;
    const CliResult listed = RunCalyxCli({"ports"}, hooks);
    EXPECT_NE(listed.out.find(dev + "/ttyS1\tCOM2\t"), std::string::npos) << listed.out;
    // The full path and the bare device name must both lead to the number the list shows. ttyS1 is
    // used because its number, 2, differs from the first one, so simply taking number 1 would
    // fail.
    for (const std::string& port : {dev + "/ttyS1", std::string("ttyS1")}) {
        const CliResult polled = RunCalyxCli({"--port", port, "poll"}, hooks);
        EXPECT_EQ(polled.status, 3) << polled.err;
        EXPECT_NE(polled.err.find("serial port COM2 (" + dev + "/ttyS1) cannot be opened"),
                  std::string::npos)
            << polled.err;
    }
    std::filesystem::remove_all(sys);
    std::filesystem::remove_all(dev);
}

// Run as an unprivileged user: the dialout hint only where joining the device's group
// would let the user in, and then the group that owns it; otherwise who owns it.
TEST_F(CliTest, PermissionErrorNamesTheGroupToJoinOnlyWhenThatHelps) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the node to other owners";
    // A pseudo-terminal is a real character device whose owner and mode can be changed without
    // touching hardware. The master stays open through all cases, since the slave goes away with
    // it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    char slave[128] = {};
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
    // In the first two rows mode 0660 lets the group in, so the hint names the group that owns the
    // node. With 0600 membership would change nothing, so the owner is named instead. The first
    // row needs a system where group 20 is called dialout.
    const struct {
        gid_t group;
        mode_t mode;
        const char* said;
        const char* notSaid;
    } cases[] = {
        {20, 0660, "add your user to the dialout group: sudo usermod -aG dialout $USER", "belongs"},
        {0, 0660, "add your user to the root group: sudo usermod -aG root $USER", "dialout"},
        {0, 0600, "the device belongs to root:root, mode 0600", "usermod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_EQ(::chown(slave, 0, c.group), 0);
        ASSERT_EQ(::chmod(slave, c.mode), 0);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        // The change of user cannot be undone, so it happens in a child. The parent stays root and
        // can set the owner and mode for the next case.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. Root's supplementary groups are dropped as well, as they might still
            // open the device.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(100);
            const CliResult result = RunCalyxCli({"--port", slave, "poll"});
            // The message travels through the pipe and the status as the exit code. _exit leaves
            // without running the test program's own exit handlers in the child. Codes 100 and 101
            // mark a failed set-up and a short write, which the check for 3 then reports.
            const ssize_t written = ::write(pipeEnds[1], result.err.data(), result.err.size());
            ::_exit(written == static_cast<ssize_t>(result.err.size()) ? result.status : 101);
        }
        ::close(pipeEnds[1]);
        std::string err;
        char chunk[512];
        // The read ends when no process holds the write end, which is why the parent closes its
        // copy first. Draining the pipe before waitpid also means the child cannot hang on a full
        // pipe.
        for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
            err.append(chunk, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << err;
        EXPECT_NE(err.find(std::string("serial port COM")), std::string::npos) << err;
        EXPECT_NE(err.find(std::string(slave) + ") cannot be opened: permission denied"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(err.find(c.notSaid), std::string::npos) << err;
    }
    ::close(master);
}

// A FIFO or folder named as the settings file would block the start or read as nothing.
TEST_F(CliTest, SettingsFileMustBeARegularFile) {
    const std::string fifo = folder + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Both are refused as usage errors, the same status as a settings file that does not exist.
    for (const std::string& config : {fifo, folder}) {
        const CliResult result = RunCalyxCli({"--config", config, "--simulate", "poll"}, hooks);
        EXPECT_EQ(result.status, 64) << result.err;
        EXPECT_NE(result.err.find("settings file " + config + " is not a regular file"),
                  std::string::npos)
            << result.err;
    }
    std::remove(fifo.c_str());
}

TEST_F(CliTest, CsvWriteFailureEndsTheMonitorWithItsReason) {
    // Every write to /dev/full fails with ENOSPC, which stands in for a full disk. The run ends
    // with the status for an output file, and the message joins the path to the system's own text.
    const CliResult result = RunCalyxCli(
        {"--simulate", "monitor", "--interval", "100", "--count", "2", "--csv", "/dev/full"},
        hooks);
    EXPECT_EQ(result.status, 73) << result.err;
    EXPECT_EQ(Lines(result.err), 1) << result.err;
    EXPECT_NE(result.err.find("/dev/full: " + std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << result.err;
}

// The file is opened when the first row is ready: a port that cannot be used leaves an
// earlier log as it was.
TEST_F(CliTest, CsvIsKeptWhenThePortNeverWorkedAndAppendAddsRows) {
    const std::string csv = folder + "/log.csv";
    // Stands for a log from an earlier run. The port below does not exist, so no row becomes ready
    // and the content must stay the same.
    std::ofstream(csv) << "earlier log\n";
    const CliResult absent =
        RunCalyxCli({"--port", "/nonexistent/ttyX", "monitor", "--count", "1", "--csv", csv});
    EXPECT_EQ(absent.status, 2) << absent.err;
    EXPECT_EQ(ReadWhole(csv), "earlier log\n");

    // Starts the append part without a file. The first run then creates it with a header, and the
    // second adds only its row: three lines in all.
    std::remove(csv.c_str());
    for (int run = 0; run < 2; ++run) {
        const CliResult result =
            RunCalyxCli({"--simulate", "monitor", "--count", "1", "--csv", csv, "--append"}, hooks);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    const std::string content = ReadWhole(csv);
    EXPECT_EQ(Lines(content), 3) << content;
    EXPECT_EQ(content.rfind("time,result,", 0), 0u) << content;
    // The search starts at 1 to pass over the header at the very beginning; any further match
    // would be a second one.
    EXPECT_EQ(content.find("time,result,", 1), std::string::npos) << "one header: " << content;

    // Without --append the same file is started again: one header and one row.
    const CliResult replaced =
        RunCalyxCli({"--simulate", "monitor", "--count", "1", "--csv", csv}, hooks);
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(Lines(ReadWhole(csv)), 2);
}

// As root this once destroyed the node; a FIFO in a scratch folder shows the same.
TEST_F(CliTest, EepromRefusesATargetThatIsNotAFile) {
    // The FIFO uses the name that TearDown removes, so it needs no clean-up here.
    const std::string fifo = folder + "/image.hex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const CliResult result = RunCalyxCli({"--simulate", "eeprom", fifo}, hooks);
    EXPECT_EQ(result.status, 73) << result.err;
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
    struct stat info {};
    // lstat looks at the name itself. The FIFO must still be there, neither replaced by a regular
    // file nor deleted.
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Both spellings of a value, options before and after the command, and "--" before a
// file name that starts with a dash.
TEST(CliOptions, ValuesComeWithEqualsSignOrAsTheNextWord) {
    // An empty port and a baud rate of 0 mean that the option was not given, matching the value_or
    // defaults below. In "--config=a=b.ini" only the first equals sign separates name from value.
    const struct {
        std::vector<std::string> args;
        const char* port;
        std::uint32_t baud;
        unsigned address;
        const char* config;
        const char* command;
        const char* file;
    } cases[] = {
        {{"--port=COM7", "--baud=19200", "poll"}, "COM7", 19200, 1, "Config.ini", "poll", ""},
        {{"--port", "COM7", "--baud", "19200", "poll"}, "COM7", 19200, 1, "Config.ini", "poll", ""},
        {{"poll", "--address=9", "--port", "/dev/ttyUSB0"},
         "/dev/ttyUSB0",
         0,
         9,
         "Config.ini",
         "poll",
         ""},
        {{"--config=a=b.ini", "--address", "254", "params"}, "", 0, 254, "a=b.ini", "params", ""},
        {{"eeprom", "--", "-image.hex"}, "", 0, 1, "Config.ini", "eeprom", "-image.hex"},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCliOptions(c.args, options, error)) << error;
        EXPECT_EQ(options.port.value_or(""), c.port) << c.args[0];
        EXPECT_EQ(options.baudRate.value_or(0), c.baud) << c.args[0];
        EXPECT_EQ(options.address, c.address) << c.args[0];
        EXPECT_EQ(options.configFile, c.config) << c.args[0];
        EXPECT_EQ(options.command, c.command) << c.args[0];
        EXPECT_EQ(options.eepromFile, c.file) << c.args[0];
    }
}

// The programs run as a script sees them: their version, and 64 for a usage error.
struct ProgramRun {
    // The exit status, or -1 when the pipe could not be made or a signal ended the program. 126
    // and 127 come from the child itself, when the limit could not be set or the program could not
    // be started.
    int status;
    std::string out;
};

// Standard error goes to errorFile when one is named. Files the program writes may grow to
// fileSizeLimit bytes, as on a disk that fills up there.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& errorFile = {},
                      rlim_t fileSizeLimit = RLIM_INFINITY) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {-1, ""};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        const int error = errorFile.empty()
                              ? ::open("/dev/null", O_WRONLY)
                              : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(error, 2);
        ::close(pipeFds[0]);
        // Only the soft limit is lowered. It applies to the CSV and the error file, but not to
        // standard output, which is a pipe.
        const rlimit limit{fileSizeLimit, RLIM_INFINITY};
        // An ignored signal stays ignored across execv, so the program started below inherits
        // this. By default SIGXFSZ would kill it before it could report the failed write.
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(126);
        }
        // execv wants a list of pointers to writable characters that ends in a null pointer. The
        // pointers lead into args, which stays alive until the call.
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // Reads until the child has closed its end, and only then waits for it. The other way round, a
    // child with more output than the pipe holds would block while the parent waited.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CliPrograms, TellTheirVersionAndShareTheUsageStatus) {
    const struct {
        const char* program;
        const char* name;
    } programs[] = {{CALYX_CLI_PROGRAM, "calyx-cli"}, {CALYX_SIM_PROGRAM, "calyx-sim"}};
    for (const auto& p : programs) {
        const ProgramRun version = RunProgram({p.program, "--version"});
        EXPECT_EQ(version.status, 0) << p.name;
        // CALYX_VERSION has to be a string literal, as it is joined to the texts beside it when
        // the code is compiled.
        EXPECT_EQ(version.out, std::string(p.name) + " " CALYX_VERSION "\n");
        EXPECT_EQ(RunProgram({p.program, "--no-such-option"}).status, 64) << p.name;
        const ProgramRun help = RunProgram({p.program, "--help"});
        EXPECT_NE(help.out.find("64 usage error"), std::string::npos) << p.name;
    }
}

// A disk that fills up part-way through a row: the run ends with the reason and the file
// holds whole rows only (a cut row "...,done,4" would read as a reading of 4).
TEST_F(CliTest, CsvRowThatDoesNotFitIsCutOffWhole) {
    const std::string csv = folder + "/log.csv";
    // The exact first line of the file, used both to place the limit and to compare the content.
    const std::string header = MonitorHeader(',') + "\n";
    const std::string errors = folder + "/errors";
    // Run as a separate program because the size limit holds for a whole process. There is no
    // --count: rows are written until one no longer fits in the 500 bytes left after the header.
    const ProgramRun run = RunProgram({CALYX_CLI_PROGRAM, "--config", "/dev/null", "--simulate",
                                       "monitor", "--interval", "20", "--csv", csv},
                                      errors, header.size() + 500);
    const std::string reason = ReadWhole(errors);
    std::remove(errors.c_str());
    EXPECT_EQ(run.status, 73) << reason;
    EXPECT_NE(reason.find(csv + ": " + std::strerror(EFBIG)), std::string::npos) << reason;
    const std::string content = ReadWhole(csv);
    // Guards the lines below: with less than a header in the file, the comparison and the look at
    // the last character would have nothing to work on.
    ASSERT_GE(content.size(), header.size());
    EXPECT_EQ(content.substr(0, header.size()), header);
    EXPECT_EQ(content.back(), '\n') << content;
    const auto columns = std::count(header.begin(), header.end(), ',');
    std::istringstream rows(content);
    // A row cut short would have fewer commas than the header, unless the cut fell in its last
    // cell; the check for a final newline covers that case.
    for (std::string row; std::getline(rows, row);) {
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), columns) << row;
    }
}

TEST(CliJson, StringsEscapeControlCharactersAndKeepOtherText) {
    EXPECT_EQ(JsonString(std::string("a\"b\\c\x7F空\n\0\xC2\x85\xC2\xA0", 15)),
              "\"a\\\"b\\\\c\\u007f空\\u000a\\u0000\\u0085\xC2\xA0\"");
}

}  // namespace
