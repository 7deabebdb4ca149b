// Strip chart costs: one full paint of a 1200 x 700 chart with eight curves of 4096
// samples and every display feature on, against the memory-bound floor of a plain
// fill of the same surface (timed alternately in the same loop), and the append of
// one second's samples (10 at 100 ms) into full buffers.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "controls/CurveCtrl.h"

namespace {

constexpr int WIDTH = 1200;
constexpr int HEIGHT = 700;
constexpr std::int64_t START = 1709629623;

// CPU time of this thread: the ratio must not depend on what else the machine runs.
struct Clock {
    using duration = std::chrono::nanoseconds;
    static std::chrono::nanoseconds now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void Click(CCurveCtrl& chart, CCurveCtrl::Button b) {
    const CurveRect& r = chart.ButtonRect(b);
    const QPointF at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, chart.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&chart, &press);
}

// A wave across the whole range with half a degree of sensor noise, so every
// polyline has real slopes and jitter. All shown curves receive each sample, so the
// eight polylines coincide; each is drawn in full all the same.
void Populate(CCurveCtrl& chart) {
    chart.resize(WIDTH, HEIGHT);
    chart.SetYRange(-41, 110);
    chart.SetSamplePeriod(100);
    chart.SetTitle(QStringLiteral("Return air temperature"));
    chart.SetXUnit(QStringLiteral("/s"));
    chart.SetYUnit(QStringLiteral("/°C"));
    chart.Restart(START);
    const QColor colours[] = {Qt::green,   Qt::red,   Qt::yellow, Qt::cyan,
                              Qt::magenta, Qt::white, Qt::gray,   Qt::blue};
    for (int c = 0; c < CCurveCtrl::CURVE_COUNT; ++c) {
        chart.ShowCurve(c, colours[c]);
        chart.SetCurveName(c, "%s %d", "Curve", c);
    }
    std::srand(1);
    for (int j = 0; j < CCurveCtrl::CURVE_CAPACITY; ++j) {
        const double v = 30 + 60 * std::sin(j / 150.0) + (std::rand() % 11 - 5) / 10.0;
        chart.AppendSamples(1, v, START + j / 10);
    }
    for (auto b : {CCurveCtrl::BTN_TEST, CCurveCtrl::BTN_TRACK, CCurveCtrl::BTN_CURVE})
        Click(chart, b);
    chart.RenderChart();
}

void BM_FullPaint(benchmark::State& state) {
    CCurveCtrl chart;
    Populate(chart);
    QImage plain(WIDTH, HEIGHT, QImage::Format_RGB32);
    Clock::duration paint{};
    Clock::duration fill{};
    QRgb colour = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        plain.fill(colour++);
        auto t1 = Clock::now();
        chart.SetDirty();
        const QImage& picture = chart.RenderChart();
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(picture.constBits());
        benchmark::DoNotOptimize(plain.constBits());
        fill += t1 - t0;
        paint += t2 - t1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["paint_ms"] = Seconds(paint) / n * 1e3;
    state.counters["fill_ms"] = Seconds(fill) / n * 1e3;
    state.counters["x_plain_fill"] = Seconds(paint) / Seconds(fill);
}
BENCHMARK(BM_FullPaint)->Unit(benchmark::kMillisecond);

// The whole paint event as the window receives it: picture plus copy to the window.
void BM_PaintEvent(benchmark::State& state) {
    CCurveCtrl chart;
    Populate(chart);
    chart.show();
    for (int i = 0; i < 100 && !chart.windowHandle()->isExposed(); ++i)
        QApplication::processEvents();
    if (!chart.windowHandle()->isExposed()) {
        state.SkipWithError("chart window not exposed");
        return;
    }
    QImage plain(WIDTH, HEIGHT, QImage::Format_RGB32);
    Clock::duration paint{};
    Clock::duration fill{};
    QRgb colour = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        plain.fill(colour++);
        auto t1 = Clock::now();
        chart.repaint();
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(plain.constBits());
        fill += t1 - t0;
        paint += t2 - t1;
    }
    state.counters["x_plain_fill"] = Seconds(paint) / Seconds(fill);
}
BENCHMARK(BM_PaintEvent)->Unit(benchmark::kMillisecond);

// One second of samples at 100 ms into eight full buffers: the window shifts by 10.
void BM_AppendIntoFullBuffer(benchmark::State& state) {
    CCurveCtrl chart;
    Populate(chart);
    std::int64_t now = START + 1000;
    double value = 20.0;
    for (auto _ : state) {
        chart.AppendSamples(10, value, ++now);
        value = value > 60.0 ? 20.0 : value + 0.5;
    }
    // how many times faster than the samples arrive (10 per second)
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendIntoFullBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
