#pragma once
// Device information page (template 129): live readings, lamps, identity, control
// commands and the simulation test.

#include <QDialog>
#include <cstdint>

class CDeviceInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDeviceInfoDlg(QWidget* parent = nullptr);

    void ReloadTexts();
    void UpdateRunData();      // measured values, lamps, state texts
    void UpdateIdentity();     // identity edits, after a full read
    void StoreIdentityEdits(); // edits into DeviceState (caller holds no lock)

signals:
    // Outcome of one of this page's own lists, for the main window's status display.
    void LinkOutcome(quintptr wParam, qintptr lParam);
};
