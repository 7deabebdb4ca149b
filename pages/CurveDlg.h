#pragma once
// Curve page (template 131): the return-air temperature over time.

#include <QDialog>

class CCurveDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCurveDlg(QWidget* parent = nullptr);

    void ReloadTexts();
    void RestartChart();  // on Start: chart and last-sample time restart now
    void SampleCurve();   // after each completed cyclic poll
};
