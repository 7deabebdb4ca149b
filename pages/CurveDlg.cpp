#include "pages/CurveDlg.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <functional>
#include <mutex>
#include <utility>

#include "link/DeviceState.h"
#include "pages/ChartExport.h"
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
    // Made in reading order, which Tab follows: the top row, then the chart.
    recordButton =
        layout.Place(new QPushButton(QStringLiteral("记录…")), IDC_CURVE_RECORD, 7, 4, 80, 14);
    recordButton->setAutoDefault(false);
    connect(recordButton, &QPushButton::clicked, this, &CCurveDlg::OnRecord);
    trackbar = layout.Place(new ReleaseTrackbar([this] { OnTrackbarReleased(); }),
                            IDC_CURVE_TRANSPARENCY, 463, 5, 130, 12);
    trackbar->setTickPosition(QSlider::NoTicks);
    trackbar->setFocusPolicy(Qt::StrongFocus);
    // Made after the dialog font is set: the chart builds its fonts from it.
    chart = layout.Place(new CCurveCtrl(this, clock), IDC_CURVE_CHART, 7, 28, 586, 307);
    // The chart takes the focus so that its menu can be opened from the keyboard.
    chart->setFocusPolicy(Qt::StrongFocus);
    chart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chart, &QWidget::customContextMenuRequested, this, &CCurveDlg::ShowChartMenu);
}

void CCurveDlg::ConfigureChart() {
    chart->SetYRange(kYMin, kYMax);
    chart->SetXUnit(QStringLiteral("/s"));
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
    chart->SetYUnit(QLatin1Char('/') + LookupString("IDC_STATIC_UNIT_C"));
    // The language text is data, never a format.
    chart->SetCurveName(0, "%s", LookupString("IDC_STATIC_50_CURVE_0").toUtf8().constData());
    ApplyItemText(this, IDC_CURVE_RECORD, recording.Active() ? "IDC_BUTTON_C1b" : "IDC_BUTTON_C1a");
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
    lastSampleTime = now;
    if (n < 1 || n > kMaxSamplesPerCall) {
        chart->SetDirty();
        return;
    }
    std::int16_t temperature = 0;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        temperature = deviceState.returnAirTemp;
    }
    // Marks what it changed for repainting.
    chart->AppendSamples(static_cast<unsigned>(n), temperature / 100.0, now);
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
    if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier && chart->hasFocus()) {
        ShowChartMenu(chart->rect().center());
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CCurveDlg::ShowChartMenu(const QPoint& at) {
    delete chartMenu;
    chartMenu = new QMenu(this);
    chartMenu->addAction(LookupString("IDC_MENU_C1"), this, &CCurveDlg::OnSavePicture);
    chartMenu->addAction(LookupString("IDC_MENU_C2"), this, &CCurveDlg::OnSaveData);
    chartMenu->popup(chart->mapToGlobal(at));
}

void CCurveDlg::OnSavePicture() {
    // Taken before the dialog covers the chart: the picture is what the user saw.
    const QByteArray picture = ChartPicture(chart);
    const QString path = AskSavePath(
        this, TimedFileName("curve", QDateTime::currentDateTime(), "png"), "IDC_FILTER_PNG", "png");
    if (!path.isEmpty()) SaveChartFile(this, path, picture);
}

void CCurveDlg::OnSaveData() {
    const std::string csv = ChartSamplesCsv(*chart);
    const QString path = AskSavePath(
        this, TimedFileName("curve", QDateTime::currentDateTime(), "csv"), "IDC_FILTER_CSV", "csv");
    if (!path.isEmpty())
        SaveChartFile(this, path, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())));
}

void CCurveDlg::OnRecord() {
    if (recording.Active()) {
        std::string failure;
        if (!recording.Stop(failure)) {
            StopRecording(failure);
            return;
        }
        StopRecording({});
        return;
    }
    const QString path =
        AskSavePath(this, TimedFileName("calyx", QDateTime::currentDateTime(), "csv"),
                    "IDC_FILTER_CSV", "csv", SaveMode::Append);
    if (path.isEmpty()) return;
    recording.Start(QFile::encodeName(path).toStdString());
    ApplyItemText(this, IDC_CURVE_RECORD, "IDC_BUTTON_C1b");
    emit RecordingChanged(true);
}

void CCurveDlg::RecordRun(std::uintptr_t outcome) {
    std::string failure;
    if (!recording.Record(outcome, failure)) StopRecording(failure);
}

// The recording has ended; a failure is told with the file's reason.
void CCurveDlg::StopRecording(const std::string& failure) {
    ApplyItemText(this, IDC_CURVE_RECORD, "IDC_BUTTON_C1a");
    emit RecordingChanged(false);
    if (failure.empty()) return;
    QMessageBox box(QMessageBox::Critical, LookupMessage("ERROR"),
                    LookupMessage("IDD_CURVE_b") + QStringLiteral("\n\n") +
                        QString::fromLocal8Bit(failure.c_str()),
                    QMessageBox::Ok, this);
    const QString okText = LookupString("IDOK");
    if (!okText.isEmpty()) box.button(QMessageBox::Ok)->setText(okText);
    box.exec();
}
