#pragma once
// Parameter page (template 130): the unit's configuration parameters, read and written.

#include <QDialog>
#include <cstdint>

class CTextProgressCtrl;

class CParamDlg : public QDialog {
    Q_OBJECT
public:
    explicit CParamDlg(QWidget* parent = nullptr);

    void ReloadTexts();
    void UpdateParameters();
    // Stores the edits into DeviceState and appends the parameter codes to write;
    // returns how many codes were appended.
    int CollectParameters();
    // The main window's write progress bar (1098), driven by a parameter write.
    void SetWriteProgressBar(CTextProgressCtrl* bar);

signals:
    void LinkOutcome(quintptr wParam, qintptr lParam);
};
