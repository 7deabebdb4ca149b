// What the main window costs its GUI thread, built as the program builds it, against the
// simulated unit on a pseudo-terminal at 9600 baud (the unit in this process, as with
// --simulate), on a private Xvfb with the xcb platform when Xvfb is installed (there a
// repaint costs round trips to the server, as on a desktop), else on the offscreen
// platform; QT_QPA_PLATFORM, when set, picks the platform and the display. Only the GUI thread is
// measured: the unit's and the link worker's threads do not count, except in the process figure
// given for reference.
//
// IdleWakeups/page: the GUI thread's wake-ups per second (voluntary plus involuntary
// context switches) over 10 s with the poll stopped and the page shown (0 device,
// 1 parameters, 2 curve); goal <= 2 (the clock's one-second tick is one of them).
// "of_goal" is the figure divided by the goal.
//
// EmptyWindowWakeups: the same for a bare top-level widget, the floor of the toolkit.
//
// PollingCpu/full_chart: the GUI thread's CPU time per wall time ("gui_cpu_percent" of
// one core) over 20 s while the window polls the unit at 9600 baud with the curve page
// shown; goal <= 0.25. full_chart 0: the chart fills from the left as after Start;
// 1: the chart's window is full from the start, so that every second shifts the whole
// curve (the steady state after seven minutes of polling). "process_cpu_percent": the
// whole process (worker and unit included).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/CalyxDlg.h"
#include "app/PortSettings.h"
#include "bench/app/XvfbServer.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "pages/CurveDlg.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LinkBridge.h"
#include "sim/PtyHost.h"

namespace {

constexpr int SIM_PORT = 7;
constexpr double WAKEUP_GOAL = 2.0;
constexpr double GUI_CPU_GOAL_PERCENT = 0.25;
constexpr int SETTLE_MS = 1000;
constexpr int IDLE_MS = 10000;
constexpr int POLLING_MS = 20000;
constexpr int PAGE_SELECTORS[3] = {IDC_PAGE_DEVICE, IDC_PAGE_PARAM, IDC_PAGE_CURVE};

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counters of the calling thread (the GUI thread) and of the whole process.
struct Sample {
    long switches = 0;
    double threadCpu = 0;
    double processCpu = 0;
    std::chrono::steady_clock::time_point wall;

    static Sample Take() {
        rusage thread{};
        getrusage(RUSAGE_THREAD, &thread);
        Sample s;
        s.switches = thread.ru_nvcsw + thread.ru_nivcsw;
        s.threadCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        s.processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        s.wall = std::chrono::steady_clock::now();
        return s;
    }
};

struct Span {
    double seconds;
    double wakeupsPerSecond;
    double guiCpuPercent;
    double processCpuPercent;
};

// Runs the GUI thread's event loop for `ms` and returns what it cost. The single-shot
// timer that ends the loop is one wake-up of the span.
Span RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const Sample start = Sample::Take();
    loop.exec();
    const Sample end = Sample::Take();
    const double seconds = std::chrono::duration<double>(end.wall - start.wall).count();
    return {seconds, static_cast<double>(end.switches - start.switches) / seconds,
            (end.threadCpu - start.threadCpu) / seconds * 100.0,
            (end.processCpu - start.processCpu) / seconds * 100.0};
}

// The program's folder (language files, program settings) from the build, a scratch
// Config.ini, the unit on a pseudo-terminal as COM7 and the main window on screen.
class Workbench {
public:
    bool Open(std::string& error) {
        if (!folder_.isValid()) {
            error = "no scratch folder";
            return false;
        }
        programDir = QStringLiteral(CALYX_BIN_DIR);
        configFile = folder_.filePath(QStringLiteral("Config.ini")).toStdString();
        SimHostOptions options;
        options.baudRate = 9600;
        unit_ = std::make_unique<CPtyHost>(options);
        if (!unit_->Start()) {
            error = "the simulated unit did not start: " + unit_->Error();
            return false;
        }
        const std::string port = "COM" + std::to_string(SIM_PORT);
        const bool written = IniWrite(configFile, "Language", "LANGUAGE", "English") &&
                             IniWrite(configFile, "Ports", port, unit_->PortPath()) &&
                             IniWrite(configFile, "Configure", "PORT", port) &&
                             IniWrite(configFile, "Configure", "BAUDRATE", "9600");
        if (!written) {
            error = "cannot write Config.ini";
            return false;
        }
        LoadPortSettings(DefaultLink());
        window_ = std::make_unique<CCalyxDlg>(DefaultLink());
        if (!window_->OnInitDialog()) {
            error = "no language file";
            return false;
        }
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) {
            error = "the window was not exposed";
            return false;
        }
        return true;
    }

    ~Workbench() {
        if (window_) window_->StopWorkerThread();
        window_.reset();
        if (unit_) unit_->Stop();
        SetPostFunction(nullptr);
    }

    CCalyxDlg& Window() { return *window_; }

private:
    QTemporaryDir folder_;
    std::unique_ptr<CPtyHost> unit_;
    std::unique_ptr<CCalyxDlg> window_;
};

// Lets the window settle, then times the GUI thread over `ms`.
Span Measure(benchmark::State& state, int ms) {
    RunEventLoop(SETTLE_MS);
    Span span{};
    for (auto _ : state) {
        span = RunEventLoop(ms);
        state.SetIterationTime(span.seconds);
    }
    return span;
}

void IdleWakeups(benchmark::State& state) {
    Workbench bench;
    std::string error;
    if (!bench.Open(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench.Window().SelectPage(PAGE_SELECTORS[state.range(0)]);
    const Span span = Measure(state, IDLE_MS);
    state.counters["wakeups_per_s"] = span.wakeupsPerSecond;
    state.counters["of_goal"] = span.wakeupsPerSecond / WAKEUP_GOAL;
    state.counters["gui_cpu_percent"] = span.guiCpuPercent;
}
BENCHMARK(IdleWakeups)
    ->ArgName("page")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void EmptyWindowWakeups(benchmark::State& state) {
    QWidget empty;
    empty.resize(702, 353);
    empty.show();
    if (!QTest::qWaitForWindowExposed(&empty)) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    const Span span = Measure(state, IDLE_MS);
    state.counters["wakeups_per_s"] = span.wakeupsPerSecond;
    state.counters["gui_cpu_percent"] = span.guiCpuPercent;
}
BENCHMARK(EmptyWindowWakeups)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void PollingCpu(benchmark::State& state) {
    Workbench bench;
    std::string error;
    if (!bench.Open(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CCalyxDlg& window = bench.Window();
    window.SelectPage(IDC_PAGE_CURVE);
    QTest::mouseClick(ControlById(&window, IDC_START_STOP), Qt::LeftButton);
    // Steady state: the full list answered, the short list running.
    const bool polling = QTest::qWaitFor(
        [] {
            const std::lock_guard<std::mutex> lock(queueLock);
            return linkState.cyclicListId == LIST_SHORT_POLL;
        },
        15000);
    if (!polling) {
        state.SkipWithError("the unit did not answer the full list");
        return;
    }
    if (state.range(0) == 1) {
        CCurveCtrl& chart = *window.CurvePage()->Chart();
        chart.AppendSamples(CCurveCtrl::CURVE_CAPACITY, 20.0, chart.StartTime());
    }
    const Span span = Measure(state, POLLING_MS);
    state.counters["gui_cpu_percent"] = span.guiCpuPercent;
    state.counters["of_goal"] = span.guiCpuPercent / GUI_CPU_GOAL_PERCENT;
    state.counters["process_cpu_percent"] = span.processCpuPercent;
    state.counters["wakeups_per_s"] = span.wakeupsPerSecond;
}
BENCHMARK(PollingCpu)
    ->ArgName("full_chart")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    XvfbServer server;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        const bool x11 = server.Start();
        if (x11) setenv("DISPLAY", server.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen", 1);
    }
    benchmark::AddCustomContext("platform", std::getenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
