#pragma once
// The port dialog (template 138): the serial devices found by a port scan on the
// link's worker thread, and the link's five line settings. exec() returns IDOK or
// IDCANCEL; on IDOK the link has taken the settings over.

#include <QByteArray>
#include <QDialog>
#include <string>
#include <vector>

#include "link/CommPort.h"

class CLinkEngine;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

class CSetupPortDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSetupPortDlg(CLinkEngine& link, QWidget* parent = nullptr);
    ~CSetupPortDlg() override;

    void ReloadTexts();
    // Asks the worker for a port scan; the lists are refilled when it reports back.
    void RequestPortScan();

    // Test seam: how the dialog tells why a listed port could not be opened.
    using AccessCheck = PortError (*)(const std::string& path);
    static void SetAccessCheck(AccessCheck check);  // nullptr: the real check

    static constexpr int IDD = 138;
    static constexpr int IDC_LIST_DEVICES = 1106;
    static constexpr int IDC_COMBO_PORT = 1104;
    static constexpr int IDC_COMBO_BAUD = 1110;
    static constexpr int IDC_COMBO_PARITY = 1111;
    static constexpr int IDC_COMBO_DATABITS = 1112;
    static constexpr int IDC_COMBO_STOPBITS = 1113;
    static constexpr int IDC_BUTTON_REFRESH = 1000;
    static constexpr int IDC_STATIC_PORT_ERROR = 1115;  // the permission hint line

public slots:
    void accept() override;  // OK: take over the settings
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CLinkEngine& link_;
    void FillFixedLists();
    void ShowPortList();
    void OnDeviceDoubleClicked();
    // Shows the group to join, or the owner, when a listed port was refused for permissions.
    void ShowOpenProblems(const std::vector<QByteArray>& unopened);

    QListWidget* devices_;
    QComboBox* port_;
    QComboBox* baud_;
    QComboBox* parity_;
    QComboBox* dataBits_;
    QComboBox* stopBits_;
    QLabel* portError_;
    int hintHeight_ = 0;
};
