#pragma once
// Curve page (template 131): the return-air temperature over time.

#include <QBrush>
#include <QDialog>
#include <cstdint>

#include "controls/CurveCtrl.h"
#include "pages/CurveRecording.h"

class QMenu;
class QPushButton;
class QSlider;

// Control ids of template 131.
enum CurveDlgControl : int {
    IDC_CURVE_TRANSPARENCY = 1113,
    IDC_CURVE_CHART = 1116,
    IDC_CURVE_RECORD = 1117,
};

class CCurveDlg : public QDialog {
    Q_OBJECT
public:
    // `clock` is the chart's time source; the page samples on the same seconds.
    explicit CCurveDlg(QWidget* parent = nullptr, CurveClock clock = CurveClock::System());

    void ReloadTexts();
    void RestartChart();  // on Start: chart and last-sample time restart now
    void SampleCurve();   // after each completed cyclic poll
    // After each run of the cyclic poll, answered or not: a row while recording.
    void RecordRun(std::uintptr_t outcome);
    bool Recording() const { return recording.Active(); }
    const std::string& RecordingPath() const { return recording.Path(); }

    // The chart's menu (right click, the menu key or Shift+F10 on the chart), made
    // anew for each showing; the last one stays for tests until the next.
    void ShowChartMenu(const QPoint& at);
    QMenu* LastChartMenu() const { return chartMenu; }
    void OnSavePicture();
    void OnSaveData();
    void OnRecord();

    CCurveCtrl* Chart() const { return chart; }
    QPushButton* RecordButton() const { return recordButton; }
    QSlider* Trackbar() const { return trackbar; }
    std::int64_t LastSampleTime() const { return lastSampleTime; }

signals:
    void RecordingChanged(bool on);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void ConfigureChart();
    void ApplyColours();
    void OnTrackbarReleased();
    void StopRecording(const std::string& failure);

    CurveClock clock;
    CCurveCtrl* chart = nullptr;
    QSlider* trackbar = nullptr;
    QPushButton* recordButton = nullptr;
    QMenu* chartMenu = nullptr;
    CCurveRecording recording;
    QBrush whiteBrush;
    std::int64_t lastSampleTime = 0;
};
