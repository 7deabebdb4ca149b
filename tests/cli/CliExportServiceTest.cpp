// calyx-cli export run as a service: its settings file, re-read on SIGHUP, its log on
// stderr, the unit's own settings and identity, --simulate and the landing page. The units
// are simulated on pseudo-terminals and on TCP; every child is ended and reaped.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ExportConfig.h"
#include "cli/FleetMetrics.h"
#include "link/DeviceFields.h"
#include "sim/PtyHost.h"
#include "sim/TcpRelay.h"
#include "tests/cli/ExportHarness.h"

namespace {

using namespace export_test;

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Written whole under another name and renamed over, as an editor or a package does.
void WriteFile(const std::string& path, const std::string& text) {
    {
        std::ofstream file(path + ".new");
        file << text;
        ASSERT_TRUE(file.flush()) << path;
    }
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0) << path;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The exporter as a program with `config` as its settings file and stderr in `errorFile`;
// the port it serves on, 0 when it did not start.
std::uint16_t StartExporter(std::unique_ptr<Program>& program, const std::string& config,
                            const std::string& errorFile,
                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {CALYX_CLI_PROGRAM, "--config", config, "export"};
    args.insert(args.end(), extra.begin(), extra.end());
    program = std::make_unique<Program>(args, std::string(), errorFile);
    const std::string line = program->LineWith("/metrics");
    const std::size_t colon = line.rfind(':');
    return colon == std::string::npos
               ? 0
               : static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
}

// Units on a pseudo-terminal and on TCP from the file; the file changes and SIGHUP: the
// kept unit polls on with its counters, the removed one's series vanish, the new one
// comes; a bad file then leaves the running set as it is. The log has one line per change.
TEST(ExportService, SettingsFileReloadedOnHangUp) {
    TempDir dir;
    SimHostOptions kept = StillUnit();
    kept.linkPath = dir.File("kept");
    CPtyHost keptUnit(kept);
    ASSERT_TRUE(keptUnit.Start());
    CPtyHost tcpUnit(StillUnit());
    ASSERT_TRUE(tcpUnit.Start());
    CTcpRelay relay([&tcpUnit] { return tcpUnit.SlavePath(); });
    ASSERT_TRUE(relay.Start("127.0.0.1:0"));
    SimHostOptions added = StillUnit();
    added.linkPath = dir.File("added");
    CPtyHost addedUnit(added);
    ASSERT_TRUE(addedUnit.Start());

    const std::string config = dir.File("export.ini");
    const std::string common = "[Export]\nLISTEN=127.0.0.1:0\nINTERVAL=100\n";
    WriteFile(config, common + "[Unit kept]\nPORT=" + kept.linkPath +
                          "\nADDRESS=1\n[Unit remote]\nPORT=tcp://127.0.0.1:" +
                          std::to_string(relay.Port()) + "\n");
    std::unique_ptr<Program> exporter;
    const std::uint16_t port = StartExporter(exporter, config, dir.File("err"));
    ASSERT_NE(port, 0);
    std::string text = MetricsWhen(
        port, [](const std::string& t) { return UpIs("kept", 1)(t) && UpIs("remote", 1)(t); });
    ASSERT_TRUE(UpIs("remote", 1)(text)) << text;
    const double pollsBefore = Sample(text, Of("calyx_polls_total", "kept")).value_or(0);
    ASSERT_GE(pollsBefore, 1);

    WriteFile(config, std::string("[Export]\nLISTEN=127.0.0.1:1\nINTERVAL=100\n") +
                          "[Unit kept]\nPORT=" + kept.linkPath + "\nADDRESS=1\n[Unit new]\n" +
                          "PORT=" + added.linkPath + "\n");
    ASSERT_TRUE(exporter->Signal(SIGHUP));
    text = MetricsWhen(port, UpIs("new", 1));
    EXPECT_TRUE(UpIs("new", 1)(text)) << text;
    EXPECT_TRUE(UpIs("kept", 1)(text)) << text;
    EXPECT_GE(Sample(text, Of("calyx_polls_total", "kept")).value_or(0), pollsBefore) << text;
    EXPECT_EQ(Sample(text, Of("calyx_poll_failures_total", "kept")), 0) << text;
    EXPECT_EQ(text.find("unit=\"remote\""), std::string::npos) << text;

    WriteFile(config, common + "[Unit kept]\nPORT=" + kept.linkPath + "\nSPEED=fast\n");
    ASSERT_TRUE(exporter->Signal(SIGHUP));
    for (int i = 0; i < 100 && FileText(dir.File("err")).find("not reloaded") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(50ms);
    text = MetricsWhen(port, [](const std::string& t) { return UpIs("new", 1)(t); });
    EXPECT_TRUE(UpIs("new", 1)(text) && UpIs("kept", 1)(text)) << text;
    EXPECT_EQ(exporter->Stop(), 0);

    const std::string log = FileText(dir.File("err"));
    EXPECT_NE(log.find(config + ":6: unknown key in [Unit kept]: SPEED"), std::string::npos) << log;
    EXPECT_NE(log.find("the metrics address stays 127.0.0.1:0 until a restart"), std::string::npos)
        << log;
    EXPECT_EQ(Occurrences(log, "unit kept up"), 1) << log;
    EXPECT_EQ(Occurrences(log, "unit new up"), 1) << log;
    EXPECT_EQ(Occurrences(log, "down"), 0) << log;
}

// A unit that never answers is down once in the log, however many polls fail; when it
// answers again it is up once.
TEST(ExportService, LogsEachStateChangeOnce) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    unit.SetFaults([] {
        SimFaultSettings silent;
        silent.silent = true;
        return silent;
    }());
    std::unique_ptr<Program> exporter;
    const std::uint16_t port = StartExporter(
        exporter, "/dev/null", dir.File("err"),
        {"--listen", "127.0.0.1:0", "--interval", "10", "--unit", "quiet=" + options.linkPath});
    ASSERT_NE(port, 0);
    std::string text = MetricsWhen(port, [](const std::string& t) {
        return Sample(t, Of("calyx_poll_failures_total", "quiet")).value_or(0) >= 3;
    });
    ASSERT_GE(Sample(text, Of("calyx_poll_failures_total", "quiet")).value_or(0), 3) << text;
    unit.SetFaults({});
    text = MetricsWhen(port, UpIs("quiet", 1));
    EXPECT_TRUE(UpIs("quiet", 1)(text)) << text;
    EXPECT_EQ(exporter->Stop(), 0);
    const std::string log = FileText(dir.File("err"));
    EXPECT_EQ(Occurrences(log, "calyx-cli: unit quiet down: no answer (silence)\n"), 1) << log;
    EXPECT_EQ(Occurrences(log, "calyx-cli: unit quiet up"), 1) << log;
}

// The unit's set points and limits in their units and its identity, read at the start and
// again every PARAMS_INTERVAL; a version label; promtool accepts it all.
TEST(ExportService, ServesTheUnitsSettingsAndIdentity) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    const DeviceState truth = unit.Snapshot().Record();
    WriteFile(dir.File("export.ini"),
              "[Export]\nLISTEN=127.0.0.1:0\nINTERVAL=100\nPARAMS_INTERVAL=1\n[Unit cab]\nPORT=" +
                  options.linkPath + "\n");
    std::unique_ptr<Program> exporter;
    const std::uint16_t port = StartExporter(exporter, dir.File("export.ini"), dir.File("err"));
    ASSERT_NE(port, 0);
    const auto setting = [](const std::string& name) {
        return "calyx_setting{unit=\"cab\",setting=\"" + name + "\"}";
    };
    std::string text = MetricsWhen(port, [&](const std::string& t) {
        return Sample(t, setting("highTempAlarm")).has_value();
    });
    EXPECT_NEAR(Sample(text, setting("highTempAlarm")).value_or(-1), truth.highTempAlarm / 100.0,
                1e-9)
        << text;
    EXPECT_NEAR(Sample(text, setting("underVoltage")).value_or(-1), truth.underVoltage / 100.0,
                1e-9);
    EXPECT_NEAR(Sample(text, setting("overCurrent")).value_or(-1), truth.overCurrent / 100.0, 1e-9);
    EXPECT_EQ(Sample(text, setting("h2ExhaustWork")), truth.h2ExhaustWork);
    EXPECT_FALSE(Sample(text, setting("pidMode")).has_value()) << "a switch is not a setting";
    EXPECT_NE(text.find("calyx_exporter_build_info{version=\"" CALYX_VERSION "\"} 1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("calyx_unit_info{unit=\"cab\",device_name=\"TEC-SIM\""), std::string::npos)
        << text;

    // The name in GB18030 goes into the label as UTF-8; a byte that is not GB18030 as
    // U+FFFD.
    unit.WithUnit([](CSimulatedUnit& u) {
        SimIdentity identity = u.Identity();
        identity.deviceName = "RACK\xB6\xFE\xFF";
        u.SetIdentity(identity);
    });
    const std::string decoded = "device_name=\"RACK二\uFFFD\"";
    text = MetricsWhen(port,
                       [&](const std::string& t) { return t.find(decoded) != std::string::npos; });
    EXPECT_NE(text.find(decoded), std::string::npos) << text;
    Program promtool({"promtool", "check", "metrics"}, text);
    ASSERT_TRUE(promtool.Started());
    EXPECT_EQ(promtool.Wait(), 0) << promtool.Rest() << text;

    const std::string page = HttpGet(port, "/");
    EXPECT_NE(page.find("<a href=\"/metrics\">"), std::string::npos) << page;
    EXPECT_EQ(exporter->Stop(), 0);
}

// Two units on one line, their parameters read every second: each turn that reads them
// still reads the readings, so both units keep being polled and both get their settings.
TEST(ExportService, ParameterReadsOnASharedLineLeaveNoUnitOut) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("bus");
    options.busAddresses = {3, 7};
    CPtyHost bus(options);
    ASSERT_TRUE(bus.Start());
    std::unique_ptr<Program> exporter;
    const std::uint16_t port = StartExporter(
        exporter, "/dev/null", dir.File("err"),
        {"--listen", "127.0.0.1:0", "--interval", "100", "--params-interval", "1", "--unit",
         "left=" + options.linkPath + "@3", "--unit", "right=" + options.linkPath + "@7"});
    ASSERT_NE(port, 0);
    const auto polls = [](const std::string& text, const char* unit) {
        return Sample(text, Of("calyx_polls_total", unit)).value_or(0);
    };
    const std::string first = MetricsWhen(port, [&](const std::string& t) {
        return polls(t, "left") >= 1 && polls(t, "right") >= 1;
    });
    // Three seconds of the line: three reads of the parameters of each.
    const std::string later = MetricsWhen(port, [&](const std::string& t) {
        return polls(t, "left") >= polls(first, "left") + 6 &&
               polls(t, "right") >= polls(first, "right") + 6;
    });
    EXPECT_GE(polls(later, "left"), polls(first, "left") + 6) << later;
    EXPECT_GE(polls(later, "right"), polls(first, "right") + 6) << later;
    for (const char* unit : {"left", "right"}) {
        const std::string series =
            "calyx_setting{unit=\"" + std::string(unit) + "\",setting=\"overVoltage\"}";
        EXPECT_TRUE(Sample(later, series).has_value()) << series << "\n" << later;
    }
    EXPECT_EQ(Sample(later, Of("calyx_poll_failures_total", "left")), 0) << later;
    EXPECT_EQ(exporter->Stop(), 0);
}

// --listen and --unit on the command line win over LISTEN and the file's units.
TEST(ExportService, CommandLineOverridesTheFile) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    WriteFile(dir.File("export.ini"),
              "[Export]\nLISTEN=192.0.2.1:1\nINTERVAL=100\n[Unit filed]\n"
              "PORT=" +
                  dir.File("absent") + "\n");
    std::unique_ptr<Program> exporter;
    const std::uint16_t port =
        StartExporter(exporter, dir.File("export.ini"), dir.File("err"),
                      {"--listen", "127.0.0.1:0", "--unit", "given=" + options.linkPath});
    ASSERT_NE(port, 0) << FileText(dir.File("err"));
    const std::string text = MetricsWhen(port, UpIs("given", 1));
    EXPECT_TRUE(UpIs("given", 1)(text)) << text;
    EXPECT_EQ(text.find("unit=\"filed\""), std::string::npos) << text;
    EXPECT_EQ(exporter->Stop(), 0);
}

TEST(ExportService, SimulateServesOneSimulatedUnit) {
    TempDir dir;
    std::unique_ptr<Program> exporter;
    const std::uint16_t port =
        StartExporter(exporter, "/dev/null", dir.File("err"),
                      {"--simulate", "--port", "COM4", "--listen", "127.0.0.1:0"});
    ASSERT_NE(port, 0);
    const std::string text = MetricsWhen(port, UpIs("COM4", 1));
    EXPECT_TRUE(UpIs("COM4", 1)(text)) << text;
    EXPECT_TRUE(Sample(text, Of("calyx_return_air_temperature_celsius", "COM4")).has_value());
    EXPECT_EQ(exporter->Stop(), 0);
}

// Each fault of the file named with its line; nothing is polled and the status is 64.
TEST(ExportService, BadSettingsFileIsAUsageErrorNamingTheLine) {
    TempDir dir;
    const std::string file = dir.File("export.ini");
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"[Export]\nLISTEN=127.0.0.1:0\nPOLL=5\n", ":3: unknown key in [Export]: POLL"},
        {"[Export]\nINTERVAL=5s\n", ":2: bad INTERVAL: 5s"},
        {"[Export]\nINTERVAL=9\n", ":2: bad INTERVAL: 9"},
        {"[Export]\nPARAMS_INTERVAL=0\n", ":2: bad PARAMS_INTERVAL: 0"},
        {"[Export]\nLISTEN=9100\n", ":2: bad LISTEN: 9100"},
        {"[Unit a]\nPORT=COM1\n\n[Unit a]\nPORT=COM2\n", ":4: unit a named twice"},
        {"[Unit a]\nADDRESS=3\n", ":1: unit a has no PORT"},
        {"[Unit a]\nPORT=COM1\nADDRESS=255\n", ":1: bad address in unit"},
        {"[Unit a]\nPORT=COM0\n", ":1: bad port: COM0"},
        {"[Unit bad\xff]\nPORT=COM1\n", ":1: bad unit name: it is not UTF-8 text"},
        {"[Unit]\nPORT=COM1\n", ":1: [Unit NAME] needs a name"},
        {"[Unit a]\nPORT=COM1\nPORT=COM2\n", ":3: PORT of unit a needs one value"},
        {"[Unit a]\nCOM1\n", ":2: not KEY=VALUE: COM1"},
        {"[Export\n", ":1: a section name ends with ]"},
        {"; every line a comment\n;[Unit a]\n;PORT=COM1\n", "no unit configured"},
    };
    for (const auto& c : cases) {
        WriteFile(file, "[Configure]\nBAUDRATE=9600\n\n" + std::string(c.text));
        const CliResult result =
            Cli({"--config", file, "export", "--listen", "127.0.0.1:0", "--interval", "100"});
        EXPECT_EQ(result.status, 64) << c.says;
        // The three leading lines shift every line number by three.
        std::string says = c.says;
        if (says[0] == ':')
            says = file + ":" + std::to_string(std::stoi(says.substr(1)) + 3) +
                   says.substr(says.find(':', 1));
        EXPECT_NE(result.err.find(says), std::string::npos) << says << "\n" << result.err;
    }
    const CliResult noListen = Cli({"--config", "/dev/null", "export", "--unit", "a=COM1"});
    EXPECT_EQ(noListen.status, 64);
    EXPECT_NE(noListen.err.find("export needs --listen HOST:PORT"), std::string::npos)
        << noListen.err;
}

// The shipped file polls nothing as it is and says why; its examples, uncommented, are a
// valid file.
TEST(ExportService, ShippedSettingsFileNamesNoUnitAndItsExamplesRead) {
    const std::string shipped = CALYX_SOURCE_DIR "/res/export.ini";
    const CliResult result = Cli({"--config", shipped, "export"});
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.err.find("no unit configured"), std::string::npos) << result.err;

    TempDir dir;
    std::istringstream lines(FileText(shipped));
    std::string examples;
    for (std::string line; std::getline(lines, line);) {
        // Examples are written ";KEY=VALUE" and ";[Section]", prose "; text".
        const bool setting = line.size() > 1 && line[0] == ';' && line[1] != ' ';
        examples += (setting ? line.substr(1) : line) + "\n";
    }
    WriteFile(dir.File("export.ini"), examples);
    ExportConfig config;
    std::string error;
    ASSERT_TRUE(ReadExportConfig(dir.File("export.ini"), config, error)) << error << examples;
    EXPECT_EQ(config.listen, "127.0.0.1:9731");
    EXPECT_EQ(config.intervalMs, 5000u);
    EXPECT_EQ(config.paramsIntervalS, 300u);
    ASSERT_EQ(config.units.size(), 3u) << examples;
    EXPECT_EQ(config.units[2].name, "roof-2");
    EXPECT_EQ(config.units[2].address, 2);
}

// The list of settings in --help is the one served.
TEST(ExportService, HelpNamesEverySetting) {
    const std::string help = CLI_USAGE;
    int settings = 0;
    for (const DeviceField& field : DeviceFields()) {
        if (IsSettingField(field)) {
            ++settings;
            const std::string name = field.name;
            EXPECT_TRUE(help.find(" " + name + ",") != std::string::npos ||
                        help.find(" " + name + " ") != std::string::npos ||
                        help.find(" " + name + "\n") != std::string::npos)
                << name;
        }
    }
    EXPECT_EQ(settings, 26);
}

}  // namespace
