// calyx-cli export serving 1, 8 and 32 simulated units, each on a pseudo-terminal of its
// own, polled every 5 s and scraped every 5 s. The units run in this process, the
// exporter as a child, so the figures are the exporter's alone:
//
//   cpu_percent  CPU time of the exporter (user + system, /proc/<pid>/stat) over the
//                measured wall time, in per cent of one core; goal <= 2 at 32 units
//   peak_rss_mb  the exporter's peak resident set (VmHWM) at the end; goal <= 30 at 32
//
// and the growth from 1 to 32 units of both. Then a fleet at full speed: 256 units, 32 on
// each of 8 lines at 115200 baud, polled without pause (interval 10 ms), with
//
//   cpu_us_per_command  the exporter's CPU time over the commands the units answered
//                       meanwhile (their own request counts); goal <= 100
//   ratio               cpu_us_per_command / 100, the same against the goal
//   switches_per_command  the exporter's context switches (all its threads) per command:
//                       each is a wake-up, which costs more than the work around it
//
// Usage: ExportBench [SECONDS [fleet]] (default 30 per case, after every unit has answered
// once); "fleet" runs the fleet alone.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/PtyHost.h"
#include "tests/cli/ExportHarness.h"

namespace {

using namespace export_test;

constexpr int UNIT_COUNTS[] = {1, 8, 32};

constexpr int FLEET_LINES = 8;
constexpr int FLEET_UNITS_PER_LINE = 32;
constexpr std::uint32_t FLEET_BAUD = 115200;
constexpr double GOAL_US_PER_COMMAND = 100.0;

struct Figures {
    int units = 0;
    double cpuPercent = 0;
    double peakRssMb = 0;
};

// utime + stime of a process in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Context switches, voluntary and not, of every thread of a process.
std::uint64_t ContextSwitches(pid_t pid) {
    std::uint64_t switches = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return switches;
}

double PeakRssMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

bool AllUp(const std::string& text, int units) {
    for (int i = 0; i < units; ++i) {
        if (Sample(text, Of("calyx_up", "u" + std::to_string(i))) != 1.0) return false;
    }
    return true;
}

struct FleetFigures {
    std::uint64_t commands = 0;
    double cpuUsPerCommand = 0;
    double switchesPerCommand = 0;
};

Figures Measure(int units, int seconds) {
    TempDir dir;
    std::vector<std::unique_ptr<CPtyHost>> hosts;
    std::vector<std::string> args = {"--interval", "5000"};
    for (int i = 0; i < units; ++i) {
        SimHostOptions options;  // 9600 baud, paced as on a real line
        options.linkPath = dir.File("unit" + std::to_string(i));
        hosts.push_back(std::make_unique<CPtyHost>(options));
        if (!hosts.back()->Start()) {
            std::fprintf(stderr, "ExportBench: unit %d: %s\n", i, hosts.back()->Error().c_str());
            std::exit(1);
        }
        args.push_back("--unit");
        args.push_back("u" + std::to_string(i) + "=" + options.linkPath);
    }
    Exporter exporter(args);
    if (exporter.Port() == 0) {
        std::fprintf(stderr, "ExportBench: the exporter did not start\n");
        std::exit(1);
    }
    if (!AllUp(MetricsWhen(
                   exporter.Port(), [units](const std::string& t) { return AllUp(t, units); }, 30),
               units)) {
        std::fprintf(stderr, "ExportBench: not every unit answered\n");
        std::exit(1);
    }
    const pid_t pid = exporter.Process().Pid();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto start = std::chrono::steady_clock::now();
    const long startTicks = CpuTicks(pid);
    for (int elapsed = 0; elapsed < seconds; elapsed += 5) {
        std::this_thread::sleep_for(std::chrono::seconds(std::min(5, seconds - elapsed)));
        HttpGet(exporter.Port(), "/metrics");  // as a server scraping every 5 s would
    }
    const long ticks = CpuTicks(pid) - startTicks;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures figures;
    figures.units = units;
    figures.cpuPercent =
        100.0 * static_cast<double>(ticks) / static_cast<double>(ticksPerSecond) / wall;
    figures.peakRssMb = PeakRssMb(pid);
    return figures;
}

std::uint64_t RequestsHandled(const std::vector<std::unique_ptr<CPtyHost>>& hosts) {
    std::uint64_t handled = 0;
    for (const std::unique_ptr<CPtyHost>& host : hosts) {
        handled += host->RequestsHandled();
    }
    return handled;
}

// Units whose calyx_up sample is 1, in one pass: the fleet's exposition is long.
int UnitsUp(const std::string& text) {
    int up = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        up += line.rfind("calyx_up{", 0) == 0 && line.ends_with("} 1") ? 1 : 0;
    }
    return up;
}

FleetFigures MeasureFleet(int seconds) {
    TempDir dir;
    std::vector<std::unique_ptr<CPtyHost>> hosts;
    std::vector<std::string> args = {"--interval", "10", "--baud", std::to_string(FLEET_BAUD)};
    for (int line = 0; line < FLEET_LINES; ++line) {
        SimHostOptions options;
        options.baudRate = FLEET_BAUD;
        options.linkPath = dir.File("line" + std::to_string(line));
        for (int unit = 1; unit <= FLEET_UNITS_PER_LINE; ++unit) {
            options.busAddresses.push_back(static_cast<std::uint8_t>(unit));
        }
        hosts.push_back(std::make_unique<CPtyHost>(options));
        if (!hosts.back()->Start()) {
            std::fprintf(stderr, "ExportBench: line %d: %s\n", line, hosts.back()->Error().c_str());
            std::exit(1);
        }
        for (const std::uint8_t address : options.busAddresses) {
            args.push_back("--unit");
            args.push_back("u" + std::to_string(line * FLEET_UNITS_PER_LINE + address) + "=" +
                           options.linkPath + "@" + std::to_string(address));
        }
    }
    Exporter exporter(args);
    if (exporter.Port() == 0) {
        std::fprintf(stderr, "ExportBench: the exporter did not start\n");
        std::exit(1);
    }
    const int units = FLEET_LINES * FLEET_UNITS_PER_LINE;
    const auto allUp = [](const std::string& text) { return UnitsUp(text) == units; };
    if (!allUp(MetricsWhen(exporter.Port(), allUp, 180))) {
        std::fprintf(stderr, "ExportBench: not every unit of the fleet answered\n");
        return {};  // the exporter ends with this scope, not left running
    }
    const pid_t pid = exporter.Process().Pid();
    const std::uint64_t startHandled = RequestsHandled(hosts);
    const long startTicks = CpuTicks(pid);
    const std::uint64_t startSwitches = ContextSwitches(pid);
    for (int elapsed = 0; elapsed < seconds; elapsed += 5) {
        std::this_thread::sleep_for(std::chrono::seconds(std::min(5, seconds - elapsed)));
        HttpGet(exporter.Port(), "/metrics");
    }
    const long ticks = CpuTicks(pid) - startTicks;
    const std::uint64_t switches = ContextSwitches(pid) - startSwitches;
    FleetFigures figures;
    figures.commands = RequestsHandled(hosts) - startHandled;
    if (figures.commands > 0) {
        figures.switchesPerCommand =
            static_cast<double>(switches) / static_cast<double>(figures.commands);
        figures.cpuUsPerCommand = 1e6 * static_cast<double>(ticks) /
                                  static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                                  static_cast<double>(figures.commands);
    }
    return figures;
}

void MeasureGrowth(int seconds) {
    std::vector<Figures> all;
    std::printf("%-6s %12s %12s\n", "units", "cpu_percent", "peak_rss_mb");
    for (const int units : UNIT_COUNTS) {
        all.push_back(Measure(units, seconds));
        std::printf("%-6d %12.2f %12.1f\n", all.back().units, all.back().cpuPercent,
                    all.back().peakRssMb);
        std::fflush(stdout);
    }
    const Figures& one = all.front();
    const Figures& most = all.back();
    std::printf("growth 1->32: cpu x%.2f, peak rss x%.2f\n",
                one.cpuPercent > 0 ? most.cpuPercent / one.cpuPercent : 0.0,
                most.peakRssMb / one.peakRssMb);
    std::printf("goal at 32 units: cpu_percent <= 2 (%s), peak_rss_mb <= 30 (%s)\n",
                most.cpuPercent <= 2.0 ? "met" : "missed",
                most.peakRssMb <= 30.0 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    if (argc <= 2 || std::string(argv[2]) != "fleet") {
        MeasureGrowth(seconds);
    }
    const FleetFigures fleet = MeasureFleet(seconds);
    std::printf(
        "fleet %d units on %d lines at %u: commands %llu, cpu_us_per_command %.1f, "
        "ratio %.3f, switches_per_command %.2f\n",
        FLEET_LINES * FLEET_UNITS_PER_LINE, FLEET_LINES, FLEET_BAUD,
        static_cast<unsigned long long>(fleet.commands), fleet.cpuUsPerCommand,
        fleet.cpuUsPerCommand / GOAL_US_PER_COMMAND, fleet.switchesPerCommand);
    std::printf("goal: cpu_us_per_command <= %.0f, ratio <= 1 (%s)\n", GOAL_US_PER_COMMAND,
                fleet.cpuUsPerCommand <= GOAL_US_PER_COMMAND ? "met" : "missed");
    return 0;
}
