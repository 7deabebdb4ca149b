// calyx-cli apply of one full profile (every parameter differs from the units' own) to
// 32 simulated units, four on each of 8 lines at 9600 baud, the lines paced as real ones.
//
//   line_s  the slowest line's own line time: every request and answer frame of its
//           units (from --trace), 10 bits a character at 9600 baud
//   paced_s the same for the answers alone: the simulated unit paces its answers at
//           9600 baud, but a pseudo-terminal takes the requests at once
//   span_s  the slowest line's busy time in the trace, first request to last answer:
//           what the simulated line really took, its pacing overhead included
//   wall_s  the whole apply, from the command line to the last result
//   ratio   wall_s / paced_s, the time the lines really take here; goal <= 1.1 (the
//           lines written in parallel). wall_s / span_s shows what the fleet adds to
//           the lines themselves; wall_s / line_s is printed as well.
//
// Usage: ApplyBench [RUNS] (default 1).

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/ParameterPlan.h"
#include "link/DeviceFields.h"
#include "link/IniFile.h"
#include "sim/PtyHost.h"
#include "tests/cli/ExportHarness.h"
#include "tests/cli/LogListener.h"

namespace {

constexpr int LINES = 8;
constexpr int UNITS_PER_LINE = 4;
constexpr double BAUD = 9600.0;
constexpr double BITS_PER_CHAR = 10.0;
constexpr const char* SECRET = "bench-secret";

std::string QuickHash(const char* secret) {
    char hash[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str(hash, secret, std::strlen(secret), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        return {};
    }
    return hash;
}

// Every field moved off the simulated unit's own value, in on/off mode.
std::string FullProfile() {
    DeviceState state = CSimulatedUnit().Record();
    for (const SettableParameter& p : SettableParameters()) {
        const long now = ParameterOf(state, p);
        switch (p.kind) {
            case ParamKind::Flag:
                PutParameter(state, p, p.detail == PF_PID_MODE ? 0 : 1 - now);
                break;
            case ParamKind::Poles:
                PutParameter(state, p, now % 3 + 1);
                break;
            case ParamKind::Offset:
                PutParameter(state, p, now >= 0 ? now - 50 : now + 50);
                break;
            case ParamKind::Scaled:
                PutParameter(state, p, now + 137);
                break;
            default:
                PutParameter(state, p, now + 3);
                break;
        }
    }
    return DeviceJson(state, GROUP_PARAMETER);
}

// The characters a traced frame took on the line: "\xNN" stands for one.
std::size_t FrameChars(const std::string& text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++chars) {
        if (text.compare(i, 2, "\\x") == 0) {
            i += 3;
        }
    }
    return chars;
}

// Characters on each line (by the unit address in each frame) from a --trace file, of
// the frames whose trace lines hold `tags` (" TX ~", " RX ~").
std::map<int, std::size_t> CharsPerLine(const std::string& path,
                                        const std::vector<std::string>& tags) {
    std::map<int, std::size_t> chars;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        const std::size_t frame = line.find('~');
        bool traced = false;
        for (const std::string& tag : tags) {
            traced = traced || line.find(tag) != std::string::npos;
        }
        if (!traced || line.size() < frame + 5) {
            continue;
        }
        const int address = std::stoi(line.substr(frame + 3, 2), nullptr, 16);
        chars[(address - 1) / UNITS_PER_LINE] += FrameChars(line.substr(frame));
    }
    return chars;
}

// Milliseconds of the day of a trace line's "HH:MM:SS.mmm".
long TraceMs(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
    return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

// The longest time from a line's first traced frame to its last.
double LongestSpan(const std::string& path) {
    std::map<int, std::pair<long, long>> spans;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        const std::size_t frame = line.find(" ~");
        if (frame == std::string::npos || line.size() < frame + 6) {
            continue;
        }
        const int address = std::stoi(line.substr(frame + 4, 2), nullptr, 16);
        const long ms = TraceMs(line);
        auto [it, fresh] = spans.try_emplace((address - 1) / UNITS_PER_LINE, ms, ms);
        it->second.second = ms;
    }
    long longest = 0;
    for (const auto& [line, span] : spans) {
        longest = std::max(longest, span.second - span.first);
    }
    return static_cast<double>(longest) / 1000.0;
}

struct Figures {
    double spanSeconds = 0;
    double lineSeconds = 0;
    double pacedSeconds = 0;
    double wallSeconds = 0;
};

double SlowestLine(const std::map<int, std::size_t>& chars) {
    double slowest = 0;
    for (const auto& [line, count] : chars) {
        slowest = std::max(slowest, static_cast<double>(count) * BITS_PER_CHAR / BAUD);
    }
    return slowest;
}

Figures Measure() {
    export_test::TempDir dir;
    const std::string settings = dir.File("settings.ini");
    const std::string secret = dir.File("secret");
    const std::string profile = dir.File("profile.json");
    const std::string trace = dir.File("trace");
    std::ofstream(secret) << SECRET << '\n';
    std::ofstream(profile) << FullProfile();
    if (::chmod(secret.c_str(), 0600) != 0 ||
        !IniWrite(settings, "Engineer", "PASSWORD_HASH", QuickHash(SECRET)) ||
        !IniWrite(settings, "Factory", "PURVIEW_HASH", QuickHash(SECRET))) {
        std::fprintf(stderr, "ApplyBench: cannot write the program settings\n");
        std::exit(1);
    }
    std::vector<std::unique_ptr<CPtyHost>> hosts;
    std::vector<std::string> args = {"--config", "/dev/null", "--trace"};
    for (int line = 0; line < LINES; ++line) {
        SimHostOptions options;  // 9600 baud
        options.timeScale = 0.0;
        options.linkPath = dir.File("line" + std::to_string(line));
        for (int unit = 1; unit <= UNITS_PER_LINE; ++unit) {
            options.busAddresses.push_back(static_cast<std::uint8_t>(line * UNITS_PER_LINE + unit));
        }
        hosts.push_back(std::make_unique<CPtyHost>(options));
        if (!hosts.back()->Start()) {
            std::fprintf(stderr, "ApplyBench: line %d: %s\n", line, hosts.back()->Error().c_str());
            std::exit(1);
        }
        for (const std::uint8_t address : options.busAddresses) {
            args.insert(args.end(),
                        {"--unit", "u" + std::to_string(address) + "=" + options.linkPath + "@" +
                                       std::to_string(address)});
        }
    }
    args.insert(args.end(),
                {"apply", "--password-file", secret, "--factory-code-file", secret, profile});
    const int traceFd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The change record goes, at the system logger's cost, to a socket of the bench's
    // own rather than into the machine's journal.
    export_test::LogListener changeLog(dir.File("log"));
    CliHooks hooks;
    hooks.traceFd = traceFd;
    hooks.changeRecordSocket = changeLog.Path().c_str();
    hooks.programSettingsFile = settings.c_str();
    std::ostringstream out;
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    const int status = RunCli(args, out, err, hooks);
    const auto end = std::chrono::steady_clock::now();
    ::close(traceFd);
    if (status != 0) {
        std::fprintf(stderr, "ApplyBench: apply ended with %d\n%s%s", status, out.str().c_str(),
                     err.str().c_str());
        std::exit(1);
    }
    Figures figures;
    figures.wallSeconds = std::chrono::duration<double>(end - start).count();
    figures.lineSeconds = SlowestLine(CharsPerLine(trace, {" TX ~", " RX ~"}));
    figures.pacedSeconds = SlowestLine(CharsPerLine(trace, {" RX ~"}));
    figures.spanSeconds = LongestSpan(trace);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::printf("%-4s %8s %8s %8s %8s %8s %10s %10s\n", "run", "line_s", "paced_s", "span_s",
                "wall_s", "ratio", "wall/span", "wall/line");
    double worst = 0;
    for (int run = 1; run <= runs; ++run) {
        const Figures figures = Measure();
        const double ratio = figures.wallSeconds / figures.pacedSeconds;
        worst = std::max(worst, ratio);
        std::printf("%-4d %8.3f %8.3f %8.3f %8.3f %8.3f %10.3f %10.3f\n", run, figures.lineSeconds,
                    figures.pacedSeconds, figures.spanSeconds, figures.wallSeconds, ratio,
                    figures.wallSeconds / figures.spanSeconds,
                    figures.wallSeconds / figures.lineSeconds);
        std::fflush(stdout);
    }
    std::printf("goal: ratio <= 1.1 (%s)\n", worst <= 1.1 ? "met" : "missed");
    return 0;
}
