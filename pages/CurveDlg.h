#pragma once
// Curve page (template 131): the return-air temperature over time.

#include <QBrush>
#include <QDialog>
#include <cstdint>

#include "controls/CurveCtrl.h"

class QSlider;

// Control ids of template 131.
enum CurveDlgControl : int {
    IDC_CURVE_TRANSPARENCY = 1113,
    IDC_CURVE_CHART = 1116,
};

class CCurveDlg : public QDialog {
    Q_OBJECT
public:
    // `clock` is the chart's time source; the page samples on the same seconds.
    explicit CCurveDlg(QWidget* parent = nullptr, CurveClock clock = CurveClock::System());

    void ReloadTexts();
    void RestartChart();  // on Start: chart and last-sample time restart now
    void SampleCurve();   // after each completed cyclic poll

    CCurveCtrl* Chart() const { return chart; }
    QSlider* Trackbar() const { return trackbar; }
    std::int64_t LastSampleTime() const { return lastSampleTime; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void ConfigureChart();
    void ApplyColours();
    void OnTrackbarReleased();

    CurveClock clock;
    CCurveCtrl* chart = nullptr;
    QSlider* trackbar = nullptr;
    QBrush whiteBrush;
    std::int64_t lastSampleTime = 0;
};
