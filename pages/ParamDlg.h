#pragma once
// Parameter page (template 130): the unit's configuration parameters, read and written.

#include <QBrush>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <cstdint>

class CTextProgressCtrl;
class CLinkEngine;
class QComboBox;
class QLineEdit;
class QProgressBar;

// Control ids of template 130 that other code and tests refer to.
enum ParamControl : int {
    IDC_P_ONOFF_MODE = 1002,
    IDC_P_PID_MODE = 1003,
    IDC_P_COOLING = 1004,
    IDC_P_HEATING = 1005,
    IDC_P_INNER_FAN_ALARM = 1058,
    IDC_P_OUTER_FAN_ALARM = 1070,
    IDC_P_HIGH_TEMP_ALARM = 1073,
    IDC_P_LOW_TEMP_ALARM = 1074,
    IDC_P_TEC_ALARM = 1075,
    IDC_P_THERMAL_PROTECT = 1078,
    IDC_P_INNER_POLES = 1114,
    IDC_P_OUTER_POLES = 1089,
    IDC_P_SET_POINT = 1010,  // PID set point or cooling point
    IDC_P_SET_POINT_LABEL = 1011,
    IDC_P_COOL_SENSITIVITY = 1009,
    IDC_P_HEAT_POINT = 1007,
    IDC_P_HEAT_SENSITIVITY = 1008,
    IDC_P_SWITCH_TIME = 1148,
    IDC_P_READ = 1179,
    IDC_P_WRITE = 1180,
    IDC_P_READ_PROGRESS = 1097,
};

inline constexpr int PARAM_LIST_SIZE = 64;

class CParamDlg : public QDialog {
    Q_OBJECT
public:
    // Drives `link` and shows its unit; the link outlives the page.
    explicit CParamDlg(CLinkEngine& link, QWidget* parent = nullptr);
    // The page's size, known before it is made.
    static QSize PageSize();

    void ReloadTexts();
    // Shows every parameter of DeviceState (takes stateLock).
    void UpdateParameters();
    // Stores the edits into DeviceState and appends the parameter codes to write;
    // returns how many codes were appended. Takes no lock: the caller holds stateLock.
    int CollectParameters();
    // The main window's write progress bar (1098), driven by a parameter write.
    void SetWriteProgressBar(CTextProgressCtrl* bar);

    // The codes and the command list of the last collect, each ended by 0.
    const std::uint8_t* WriteCodes() const { return writeCodes; }
    const std::uint16_t* WriteCommands() const { return writeCommands; }

signals:
    // Outcome of one of this page's own lists, for the main window's status display.
    void LinkOutcome(quintptr wParam, qintptr lParam);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CLinkEngine& link_;
    void CreateControls();
    void CreateSwitches();
    void CreateNumericRows();
    void CreateButtons();
    void ApplyColours();

    // Visibility and enabling that follow the mode switches, and the 1010 text. With
    // setSwitches the radios and the cooling/heating boxes follow paramFlags too.
    // Takes no lock: the callers hold stateLock.
    void UpdateModeControls(bool setSwitches);
    void EnableAlarmEdits(std::uint16_t flags);
    void EnableFactoryControls();

    // Switch handlers: DeviceState changes at once, nothing is sent until a write.
    void OnModeRadio(bool pidMode);
    void OnCoolingOrHeating();
    void OnFlagCheck(int id, std::uint16_t flag);
    void OnPoleList(int id, int shift);
    void OnRead();
    void OnWrite();

    // The switches the user set since the page last showed the unit's values.
    void ChooseFlags(std::uint16_t mask, std::uint16_t flags);
    void ChoosePoles(std::uint16_t mask, std::uint16_t poles);
    void StoreChosenSwitches();

    void AppendCode(std::uint8_t code);
    void StoreEdit(int editId);
    QWidget* Control(int id) const;
    QLineEdit* Edit(int id) const;
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);

    std::uint16_t writeCommands[PARAM_LIST_SIZE]{};
    std::uint8_t writeCodes[PARAM_LIST_SIZE]{};
    int writeCount = 0;
    // A read decodes into DeviceState before the page shows it: the switches set since,
    // kept here, go into DeviceState again when a write collects, so that it sends what
    // the page shows.
    std::uint16_t chosenFlagsMask = 0;
    std::uint16_t chosenFlags = 0;
    std::uint16_t chosenPolesMask = 0;
    std::uint16_t chosenPoles = 0;
    // Controls by id: a refresh touches nearly all of them.
    QHash<int, QWidget*> controls;
    QBrush whiteBrush;
    QBrush headingBrush;
    QBrush outerCaptionBrush;
    QBrush innerCaptionBrush;
    QFont headingFont;
    QFont captionFont;
    QProgressBar* readProgress = nullptr;
    QComboBox* innerPoleList = nullptr;
    QComboBox* outerPoleList = nullptr;
    CTextProgressCtrl* writeProgress = nullptr;
};
