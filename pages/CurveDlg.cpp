#include "pages/CurveDlg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <functional>
#include <mutex>
#include <utility>

#include "link/DeviceState.h"
#include "shell/AccessibleNames.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"

namespace {

constexpr QColor kWhite{255, 255, 255};
constexpr QColor kCurveGreen{0, 128, 0};
constexpr int kYMin = -41;
constexpr int kYMax = 110;
constexpr int kInfoTransparency = 40;
constexpr int kSamplePeriodMs = 100;
// More missed samples than this are a gap (clock set back, or polling stalled for
// 100 s and more): the chart carries on without filling it.
constexpr std::int64_t kMaxSamplesPerCall = 999;

// A trackbar that reports when the mouse lets go of it: the new transparency is taken
// then, not while the thumb moves or the keyboard nudges it.
class ReleaseTrackbar : public QSlider {
public:
    explicit ReleaseTrackbar(std::function<void()> onRelease)
        : QSlider(Qt::Horizontal), onRelease_(std::move(onRelease)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QSlider::mouseReleaseEvent(event);
        onRelease_();
    }

private:
    std::function<void()> onRelease_;
};

}  // namespace

CCurveDlg::CCurveDlg(QWidget* parent, CurveClock timeSource)
    : QDialog(parent, Qt::Widget), clock(std::move(timeSource)), whiteBrush(kWhite) {
    const CurveClock system = CurveClock::System();
    if (!clock.now) clock.now = system.now;
    if (!clock.toLocal) clock.toLocal = system.toLocal;

    CreateControls();
    ConfigureChart();
    trackbar->setRange(0, 100);
    trackbar->setValue(kInfoTransparency);
    ReloadTexts();
    ApplyColours();
    SwallowEscapeAndEnter(this);
}

void CCurveDlg::CreateControls() {
    DialogLayout layout(this, 8);
    layout.SizeDialog(603, 347);
    // Made after the dialog font is set: the chart builds its fonts from it.
    chart = layout.Place(new CCurveCtrl(this, clock), IDC_CURVE_CHART, 7, 28, 586, 307);
    trackbar = layout.Place(new ReleaseTrackbar([this] { OnTrackbarReleased(); }),
                            IDC_CURVE_TRANSPARENCY, 463, 5, 130, 12);
    trackbar->setTickPosition(QSlider::NoTicks);
    trackbar->setFocusPolicy(Qt::StrongFocus);
}

void CCurveDlg::ConfigureChart() {
    chart->SetYRange(kYMin, kYMax);
    chart->SetXUnit(QStringLiteral("/s"));
    chart->SetYUnit(QStringLiteral("/`C"));
    chart->ShowCurve(0, kCurveGreen);
    chart->SetInfoTransparency(kInfoTransparency);
    chart->SetSamplePeriod(kSamplePeriodMs);
    chart->ClearSamples();
}

void CCurveDlg::ApplyColours() {
    // The page and its static controls (the trackbar's channel too) sit on white.
    QPalette page = palette();
    page.setBrush(QPalette::Window, whiteBrush);
    setPalette(page);
    setAutoFillBackground(true);
}

void CCurveDlg::ReloadTexts() {
    chart->SetTitle(LookupString("IDC_STATIC_50_TITLE"));
    // The language text is data, never a format.
    chart->SetCurveName(0, "%s", LookupString("IDC_STATIC_50_CURVE_0").toUtf8().constData());
    // The chart is named by its title; the trackbar has no label on the page.
    const AccessibleKey names[] = {{IDC_CURVE_CHART, "IDC_STATIC_50_TITLE"},
                                   {IDC_CURVE_TRANSPARENCY, "IDC_STATIC_51"}};
    NameControls(this, names);
}

void CCurveDlg::RestartChart() {
    const std::int64_t now = clock.now();
    lastSampleTime = now;
    // Not marked dirty: the chart repaints with the first samples.
    chart->Restart(now);
}

void CCurveDlg::SampleCurve() {
    const std::int64_t now = clock.now();
    // Whole seconds only: calls within one second add nothing and keep lastSampleTime,
    // so the fraction is not lost.
    const std::int64_t n = (now - lastSampleTime) * 1000 / chart->SamplePeriodMs();
    if (n == 0) return;
    if (n >= 1 && n <= kMaxSamplesPerCall) {
        std::int16_t temperature = 0;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            temperature = deviceState.returnAirTemp;
        }
        chart->AppendSamples(static_cast<unsigned>(n), temperature / 100.0, now);
    }
    lastSampleTime = now;
    chart->SetDirty();
}

void CCurveDlg::OnTrackbarReleased() {
    chart->SetInfoTransparency(trackbar->value());
}

void CCurveDlg::keyPressEvent(QKeyEvent* e) {
    // A page must not close or press a button on Escape or Enter.
    if (IsEscapeOrEnter(e)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
