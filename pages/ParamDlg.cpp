#include "ParamDlg.h"

// Placeholder until the page is built.
CParamDlg::CParamDlg(QWidget* parent) : QDialog(parent) {}
void CParamDlg::ReloadTexts() {}
void CParamDlg::UpdateParameters() {}
int CParamDlg::CollectParameters() { return 0; }
void CParamDlg::SetWriteProgressBar(CTextProgressCtrl*) {}
