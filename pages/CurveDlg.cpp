#include "CurveDlg.h"

// Placeholder until the page is built.
CCurveDlg::CCurveDlg(QWidget* parent) : QDialog(parent) {}
void CCurveDlg::ReloadTexts() {}
void CCurveDlg::RestartChart() {}
void CCurveDlg::SampleCurve() {}
