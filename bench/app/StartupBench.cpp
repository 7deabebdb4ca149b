// Start-up of `calyx --simulate` on the offscreen platform, as a user starts it, with
// both factory codes in Config.ini (each costs an argon2id verification) against the
// same start without them, launched alternately in the same loop.
//
// FirstWindow: process start to the first painted frame of the main window (Qt's
// painting log says when). "ratio": with the codes / without them; goal about 1, as the
// verifications no longer come before the window. "exit_ms": SIGTERM sent at the first
// frame to the end of the process, with the codes (the check has just begun: the
// verification under way is waited for) and without ("no_codes_exit_ms").
//
// PeakMemory: peak resident set over the first 1.5 s (the verifications done) with the
// codes and without them ("peak_mb", "no_codes_peak_mb"); one verification's memory at
// a time is the most the codes may add.
//
// XvfbFirstWindow: `calyx --simulate` without the codes against an empty Qt Widgets
// window (EmptyWindow, built with the same flags), launched alternately on one private
// Xvfb with the xcb platform, neither asked to log. The benchmark watches the server as
// a client of its own: "ratio" of the times to the first mapped window (goal <= 1.5),
// "frame_ratio" of the times to the first pixels drawn into it, and "rss_ratio" of the
// peak resident sets at that frame; "ratio_paired" and "frame_ratio_paired" are the
// medians of the ratios of each pair of launches. Skipped without Xvfb or xcb's DAMAGE
// library. Run under dbus-run-session for a desktop's session bus: without one, both
// programs' accessibility bridges first try to start a bus.
//
// The painting log that FirstWindow reads is written before the frame is drawn, and a
// line per widget costs the many-widget window more than the empty one: it is no clock
// for comparing the two.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/XWindowWatch.h"
#include "bench/app/XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* FIRST_FRAME = "Painting and flushing dirty top level";

// The middle of the ratios of launches made one after the other: a launch the VM or
// another program slows moves the mean of all launches, not this.
double Median(std::vector<double> ratios) {
    if (ratios.empty()) return 0.0;
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    return *middle;
}

// The built program, or another build of it named by CALYX_PROGRAM (to compare).
const char* Program() {
    const char* other = std::getenv("CALYX_PROGRAM");
    return other != nullptr && *other != '\0' ? other : CALYX_PROGRAM;
}

// What to start and where: calyx on the offscreen platform by default.
struct Target {
    const char* program = Program();
    bool calyx = true;
    const char* platform = "offscreen";
    const char* display = nullptr;
    bool watchServer = false;  // time the window on the X server, not by Qt's log
};

struct Launch {
    double firstWindowMs = -1;
    double firstFrameMs = -1;
    double exitMs = -1;
    double peakMb = -1;
};

// A scratch working folder with Config.ini; removed with its file at the end.
class WorkFolder {
public:
    explicit WorkFolder(bool withCodes) {
        char pattern[] = "/tmp/calyx-startup-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        path_ = pattern;
        std::ofstream config(ConfigPath());
        config << "[Language]\nLANGUAGE=English\n[Configure]\nPORT=COM1\nBAUDRATE=9600\n";
        // Codes that match no stored hash cost the same verification as the real ones.
        if (withCodes) config << "[Factory]\nPURVIEW=benchfactorycode\nEEPROM=bencheepromcode\n";
        config.close();
        if (!config) path_.clear();
    }
    ~WorkFolder() {
        if (path_.empty()) return;
        std::remove(ConfigPath().c_str());
        rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string ConfigPath() const { return path_ + "/Config.ini"; }
    std::string path_;
};

// Starts the program, waits for its first frame (reading its log all the while, so it
// never blocks on a full pipe), keeps it running for `holdMs` and ends it with SIGTERM.
Launch Run(bool withCodes, int holdMs, const Target& target = Target()) {
    Launch result;
    WorkFolder folder(withCodes);
    XWindowWatch watch;
    if (target.watchServer && !watch.Open(target.display)) return result;
    int log[2];
    if (folder.Path().empty() || pipe(log) != 0) return result;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(log[1], STDERR_FILENO);
        close(log[0]);
        close(log[1]);
        if (chdir(folder.Path().c_str()) != 0) _exit(126);
        setenv("QT_QPA_PLATFORM", target.platform, 1);
        if (target.display != nullptr) setenv("DISPLAY", target.display, 1);
        if (!target.watchServer) setenv("QT_LOGGING_RULES", "qt.widgets.painting=true", 1);
        if (target.calyx)
            execl(target.program, "calyx", "--simulate", static_cast<char*>(nullptr));
        else
            execl(target.program, "EmptyWindow", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(log[1]);
    if (child < 0) {
        close(log[0]);
        return result;
    }
    std::atomic<bool> shown{false};
    Clock::time_point shownAt;
    Clock::time_point drawnAt;
    std::thread reader([&] {
        std::string pending;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(log[0], buffer, sizeof buffer)) > 0) {
            if (shown || target.watchServer) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            if (pending.find(FIRST_FRAME) != std::string::npos) {
                shownAt = Clock::now();
                shown = true;
            } else if (pending.size() > 4096) {
                pending.erase(0, pending.size() - 256);
            }
        }
    });
    const auto giveUp = start + std::chrono::seconds(20);
    if (target.watchServer) {
        const XWindowWatch::FirstFrame frame = watch.WaitForFirstFrame(giveUp);
        shownAt = frame.mapped;
        drawnAt = frame.drawn;
        shown = frame.seen;
    }
    while (!shown && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    const auto terminated = Clock::now();
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto ended = Clock::now();
    reader.join();
    close(log[0]);
    // calyx ends cleanly on SIGTERM; the empty window dies of it.
    const bool endedAsExpected = target.calyx ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                                              : WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    if (!shown || !endedAsExpected) return result;
    result.firstWindowMs = std::chrono::duration<double, std::milli>(shownAt - start).count();
    if (target.watchServer)
        result.firstFrameMs = std::chrono::duration<double, std::milli>(drawnAt - start).count();
    result.exitMs = std::chrono::duration<double, std::milli>(ended - terminated).count();
    result.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

void FirstWindow(benchmark::State& state) {
    double withCodes = 0;
    double without = 0;
    double exitMs = 0;
    double plainExitMs = 0;
    for (auto _ : state) {
        const Launch coded = Run(true, 0);
        const Launch plain = Run(false, 0);
        if (coded.firstWindowMs < 0 || plain.firstWindowMs < 0) {
            state.SkipWithError("the program did not show its window or did not end cleanly");
            return;
        }
        withCodes += coded.firstWindowMs;
        without += plain.firstWindowMs;
        exitMs += coded.exitMs;
        plainExitMs += plain.exitMs;
        state.SetIterationTime(coded.firstWindowMs / 1000.0);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_window_ms"] = withCodes / runs;
    state.counters["no_codes_ms"] = without / runs;
    state.counters["ratio"] = withCodes / without;
    state.counters["exit_ms"] = exitMs / runs;
    state.counters["no_codes_exit_ms"] = plainExitMs / runs;
}
BENCHMARK(FirstWindow)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void PeakMemory(benchmark::State& state) {
    double coded = 0;
    double plain = 0;
    for (auto _ : state) {
        const Launch a = Run(true, 1500);
        const Launch b = Run(false, 1500);
        if (a.peakMb < 0 || b.peakMb < 0) {
            state.SkipWithError("the program did not show its window or did not end cleanly");
            return;
        }
        coded = std::max(coded, a.peakMb);
        plain = std::max(plain, b.peakMb);
        state.SetIterationTime(a.firstWindowMs / 1000.0);
    }
    state.counters["peak_mb"] = coded;
    state.counters["no_codes_peak_mb"] = plain;
    state.counters["added_mb"] = coded - plain;
}
BENCHMARK(PeakMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void XvfbFirstWindow(benchmark::State& state) {
    XvfbServer server;
    if (!server.Start()) {
        state.SkipWithError("Xvfb is not installed or did not start");
        return;
    }
    XWindowWatch probe;
    if (!probe.Open(server.Display())) {
        state.SkipWithError("xcb's DAMAGE library is not installed or the server lacks it");
        return;
    }
    Target calyx;
    calyx.platform = "xcb";
    calyx.display = server.Display().c_str();
    calyx.watchServer = true;
    Target empty = calyx;
    empty.program = EMPTY_WINDOW;
    empty.calyx = false;
    double calyxMs = 0;
    double emptyMs = 0;
    double calyxFrameMs = 0;
    double emptyFrameMs = 0;
    double calyxMb = 0;
    double emptyMb = 0;
    std::vector<double> pairedRatios;
    std::vector<double> pairedFrameRatios;
    for (auto _ : state) {
        const Launch a = Run(false, 0, calyx);
        const Launch b = Run(false, 0, empty);
        if (a.firstWindowMs < 0 || b.firstWindowMs < 0) {
            state.SkipWithError("a program did not show its window or did not end as expected");
            return;
        }
        pairedRatios.push_back(a.firstWindowMs / b.firstWindowMs);
        pairedFrameRatios.push_back(a.firstFrameMs / b.firstFrameMs);
        calyxMs += a.firstWindowMs;
        emptyMs += b.firstWindowMs;
        calyxFrameMs += a.firstFrameMs;
        emptyFrameMs += b.firstFrameMs;
        calyxMb = std::max(calyxMb, a.peakMb);
        emptyMb = std::max(emptyMb, b.peakMb);
        state.SetIterationTime(a.firstWindowMs / 1000.0);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_window_ms"] = calyxMs / runs;
    state.counters["empty_window_ms"] = emptyMs / runs;
    state.counters["ratio"] = calyxMs / emptyMs;
    state.counters["of_goal"] = calyxMs / emptyMs / 1.5;
    state.counters["ratio_paired"] = Median(pairedRatios);
    state.counters["frame_ratio_paired"] = Median(pairedFrameRatios);
    state.counters["first_frame_ms"] = calyxFrameMs / runs;
    state.counters["empty_frame_ms"] = emptyFrameMs / runs;
    state.counters["frame_ratio"] = calyxFrameMs / emptyFrameMs;
    state.counters["peak_mb"] = calyxMb;
    state.counters["empty_peak_mb"] = emptyMb;
    state.counters["rss_ratio"] = calyxMb / emptyMb;
}
BENCHMARK(XvfbFirstWindow)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
