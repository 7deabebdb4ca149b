#include "DeviceInfoDlg.h"

// Placeholder until the page is built.
CDeviceInfoDlg::CDeviceInfoDlg(QWidget* parent) : QDialog(parent) {}
void CDeviceInfoDlg::ReloadTexts() {}
void CDeviceInfoDlg::UpdateRunData() {}
void CDeviceInfoDlg::UpdateIdentity() {}
void CDeviceInfoDlg::StoreIdentityEdits() {}
