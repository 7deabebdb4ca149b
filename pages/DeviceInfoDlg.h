#pragma once
// Device information page (template 129): live readings, lamps, identity, control
// commands and the simulation test.

#include <QBrush>
#include <QDialog>
#include <QFont>
#include <cstdint>
#include <memory>

struct ListArguments;
class CImageList;
class CImageStatic;
class CLinkEngine;
class QComboBox;
class QLineEdit;

// Control ids of template 129 that other code and tests refer to.
enum DeviceInfoControl : int {
    IDC_MANUFACTURER = 1073,
    IDC_SOFTWARE_NAME = 1075,
    IDC_SOFTWARE_VERSION = 1085,
    IDC_SERIAL_NUMBER = 1079,
    IDC_DEVICE_NAME = 1077,
    IDC_HARDWARE_VERSION = 1090,
    IDC_DEVICE_NUMBER = 1088,
    IDC_CHANGE_NUMBER = 1087,
    IDC_SET_SERIAL = 1086,
    IDC_POWER = 1181,
    IDC_SKIP_SELF_TEST = 1093,
    IDC_FACTORY_RESET = 1089,
    IDC_REMAINING_TIME = 1158,
    IDC_ACTUAL_TEMP = 1159,
    IDC_SIMULATED_TEMP = 1160,
    IDC_SET_SIMULATED = 1161,
    IDC_START_SIMULATION = 1162,
};

// Major, dot, minor: "2.10" -> 0x020A. A text without a dot gives major 0 and takes the
// minor from the text after its first character ("37" -> 0x0007).
std::uint16_t ParseHardwareVersion(const QString& text);
// "%d.%d" of the high and the low byte, as the versions are shown.
QString VersionText(std::uint16_t version);

class CDeviceInfoDlg : public QDialog {
    Q_OBJECT
public:
    // Drives `link` and shows its unit; the link outlives the page.
    explicit CDeviceInfoDlg(CLinkEngine& link, QWidget* parent = nullptr);
    ~CDeviceInfoDlg() override;

    void ReloadTexts();
    // After a successful poll: measured values, lamps, state texts (takes stateLock);
    // while the page is hidden, when it is shown next.
    void UpdateRunData();
    // The same display without a new reading (a language change); the lamps stay grey
    // until the first UpdateRunData.
    void ShowRunData();
    void UpdateIdentity();  // identity edits, after a full read (takes stateLock)
    // Edits 1077, 1079 and 1090 into DeviceState. Takes no lock: the caller (the
    // EEPROM dump) holds stateLock around it.
    void StoreIdentityEdits();

signals:
    // Outcome of one of this page's own lists, for the main window's status display.
    void LinkOutcome(quintptr wParam, qintptr lParam);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CLinkEngine& link_;
    void CreateControls();
    void CreateIdentitySection();
    void CreateWorkDataSection();
    void CreateLampSections();
    void CreateSimulationRow();
    void ApplyColours();
    void FillDeviceNumbers();
    // The lamp's colour and the word for its state ([String] key), set together.
    void SetLamp(int id, int image, const char* stateKey);
    void ShowUnmeasuredLamps();
    QLineEdit* Edit(int id);

    // Control commands.
    void OnChangeDeviceNumber();
    void OnPower();
    void OnStartSimulation();
    void OnSetSimulatedTemperature();
    void OnFactoryReset();
    void OnSetSerialNumber();
    bool CheckEngineer();
    // Queues `codes` as list 5 with its own copy of `arguments`.
    void Queue(const std::uint16_t* codes, const ListArguments& arguments);

    std::unique_ptr<CImageList> lampImages;
    QBrush whiteBrush;
    QBrush headingBrush;
    QFont headingFont;
    QComboBox* deviceNumberList = nullptr;
    bool measured = false;      // a poll has read the unit since the page was made
    bool runDataStale = false;  // a poll came while the page was hidden
};
