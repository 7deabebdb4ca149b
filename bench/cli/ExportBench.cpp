// calyx-cli export serving 1, 8 and 32 simulated units, each on a pseudo-terminal of its
// own, polled every 5 s and scraped every 5 s. The units run in this process, the
// exporter as a child, so the figures are the exporter's alone:
//
//   cpu_percent  CPU time of the exporter (user + system, /proc/<pid>/stat) over the
//                measured wall time, in per cent of one core; goal <= 2 at 32 units
//   peak_rss_mb  the exporter's peak resident set (VmHWM) at the end; goal <= 30 at 32
//
// and the growth from 1 to 32 units of both. Usage: ExportBench [SECONDS] (default 30
// per unit count, after every unit has answered once).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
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
    return 0;
}
