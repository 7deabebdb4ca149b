#pragma once
// The main window (template 102): page selectors and the three pages, Start/Stop of the
// cyclic poll, link status lamp and messages, user level, clock, options and language.

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>

#include "app/FactoryAccess.h"
#include "controls/ImageList.h"
#include "link/LinkEngine.h"

class CCurveDlg;
class CDirectLabel;
class CDeviceInfoDlg;
class CImageStatic;
class CListProgressBar;
class CMessageBoxDlg;
class CParamDlg;
class CStaticBtn;
class CTextProgressCtrl;
class QDateTime;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;

// Control ids of template 102.
enum CalyxControl : int {
    IDC_PAGE_DEVICE = 1094,
    IDC_PAGE_PARAM = 1095,
    IDC_PAGE_CURVE = 1129,
    IDC_PAGE_ANCHOR = 1092,
    IDC_OPTIONS = 1090,
    IDC_UPGRADE = 1165,
    IDC_LANGUAGE = 1164,
    IDC_HELP = 1166,
    IDC_START_STOP = 1163,
    IDC_EEPROM = 1167,
    IDC_STATUS_LAMP = 1096,
    IDC_LIST_PROGRESS = 1099,
    IDC_WRITE_PROGRESS = 1098,
    IDC_CLOCK = 1093,
    IDC_TECHNICIAN = 1107,
    IDC_ENGINEER = 1108,
    IDC_DEVICE_LIST_LABEL = 1097,
    IDC_DEVICE_LIST = 1109,
    IDC_RECORDING = 1110,
};

inline constexpr std::uint16_t SHORT_POLL_COMMANDS[] = {0x6042, 0x6043, 0x6044, 0};
inline constexpr std::uint16_t FULL_POLL_COMMANDS[] = {0x6042, 0x6043, 0x6044, 0x6047,
                                                       0x6051, 0x6081, 0};
inline constexpr std::int32_t POLL_INTERVAL_MS = 800;
inline constexpr int CLOCK_PERIOD_MS = 1000;
// The factory codes' check starts with the first frame, or this long after
// initialisation at the latest.
inline constexpr int FACTORY_CHECK_LATEST_MS = 1000;
// Clock ticks after a closed status message before a persisting condition is
// announced again.
inline constexpr int STATUS_TICKS = 11;
// DoModal's result when OnInitDialog found no language file (and the process lives on).
inline constexpr int DIALOG_INIT_FAILED = -1;

// "%04d-%02d-%02d %02d:%02d:%02d" of a local date and time.
QString FormatClockText(const QDateTime& time);

class CCalyxDlg : public QDialog {
    Q_OBJECT
public:
    // The window drives `link` and hands it to its pages and dialogs; the link outlives it.
    explicit CCalyxDlg(CLinkEngine& link, QWidget* parent = nullptr);
    ~CCalyxDlg() override;

    // Reads the factory codes and the language, resets the device and link records,
    // creates the device page (the other pages follow the first frame), starts the
    // worker and the clock. False when no language file fits (the program then ends
    // with the language error). The window starts in the technician's view; the codes
    // are checked once its first frame is out, and the factory flags and what they show
    // follow the result (FactoryAccessApplied).
    bool OnInitDialog();
    // OnInitDialog, then the modal loop. Returns the dialog result or DIALOG_INIT_FAILED.
    int DoModal();
    // Ends the worker thread and closes the port (program end); safe to call twice.
    void StopWorkerThread();

    void ReloadTexts();

    // WM_USER: progress (lParam = list id 1 or 2) or outcome (lParam 255).
    void OnLinkNotification(std::uintptr_t wParam, std::intptr_t lParam);
    // Timer 5; the QTimer calls it every second, tests call it directly.
    void OnClockTick();

    int PollActive() const { return pollActive; }
    int TicksSinceMessage() const { return ticksSinceMessage; }
    CMessageBoxDlg* LinkMessageBox();
    CDeviceInfoDlg* DevicePage() const { return devicePage; }
    // The pages not shown at first; made here when the first frame has not made them
    // yet (null before OnInitDialog).
    CParamDlg* ParamPage();
    CCurveDlg* CurvePage();
    // Stops the clock's own timer, for tests that drive OnClockTick themselves.
    void StopClockTimer();
    // The result of the factory codes' check has been applied (or there was nothing to
    // check).
    bool FactoryAccessApplied() const { return factoryAccessApplied; }

public slots:
    void OnStartStop();
    void OnOptions();
    void OnLanguage();
    void OnHelp();
    void OnEeprom();
    void OnTechnician();
    void OnEngineer();
    void SelectPage(int selectorId);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CLinkEngine& link_;
    void CreateControls();
    void CreatePages();
    // The parameter and curve pages: made once the first frame is out, or as soon as
    // anything needs them, whichever comes first. Safe to call again.
    void CreateHiddenPages();
    void PlacePage(QDialog* page);
    void MoveRightColumnLast();
    // Where the pages sit (the parameter page's template rectangle once they exist).
    QRect PageColumn() const;
    bool LinkMessageShown() const;
    void ReadFactoryCodes();
    void StartFactoryAccessCheck();
    void ApplyFactoryAccess(FactoryAccess access);
    void ConfigureSelectors();
    void ShowLamp();
    void ShowProgress(int perMille);
    // The link lamp as linkStatusShown says, once an outcome has been shown.
    void ShowLinkCondition();
    // The link lamp's colour and its state text [String] key, shown and told together.
    void ShowLinkState(int image, const char* key);
    void OnOutcome(std::uintptr_t code, std::int32_t listId);
    void OnAnswered(std::int32_t listId);
    void RecordOutcome(std::uintptr_t code, std::int32_t listId);
    void ShowRecording(bool on);
    void OnNoAnswer(std::int32_t listId);
    void Announce(int image, const char* key, int newValue, const QString& detail = {});
    QString PortFailureDetail() const;
    void ReapplyAllTexts();
    void PaintBackground(QPainter& painter, const QRegion& exposed);
    static QPixmap GradientStrip(const QSize& size);
    void AfterFirstFrame();
    void FixedColours();

    CImageList statusImages;
    int pollActive = 0;
    bool outcomeShown = false;       // a run has reported how the link is
    CParamDlg* paramPage = nullptr;  // this and curvePage: see CreateHiddenPages
    CDeviceInfoDlg* devicePage = nullptr;
    CCurveDlg* curvePage = nullptr;
    CMessageBoxDlg* linkMessageBox = nullptr;
    std::uint8_t ticksSinceMessage = 0;
    QIcon windowIcon;
    QFont controlFont;

    CStaticBtn* pageSelectors[3] = {};
    QLabel* pageAnchor = nullptr;
    QPushButton* optionsButton = nullptr;
    QPushButton* upgradeButton = nullptr;
    QPushButton* languageButton = nullptr;
    QPushButton* helpButton = nullptr;
    QPushButton* startStopButton = nullptr;
    QPushButton* eepromButton = nullptr;
    CImageStatic* statusLamp = nullptr;
    CListProgressBar* listProgress = nullptr;
    CTextProgressCtrl* writeProgress = nullptr;
    CDirectLabel* clock = nullptr;
    QLabel* recordingLabel = nullptr;
    QRadioButton* technicianButton = nullptr;
    QRadioButton* engineerButton = nullptr;
    QLabel* deviceListLabel = nullptr;
    QListWidget* deviceList = nullptr;
    QTimer* clockTimer = nullptr;
    bool workerStarted = false;
    std::string purviewCode;
    std::string eepromCode;
    bool factoryCheckStarted = false;
    bool factoryAccessApplied = false;
    bool afterFirstFrameQueued = false;
    mutable QRect pageColumn;    // see PageColumn()
    QPixmap gradientBelowPages;  // see PaintBackground()
    // Last member: its worker posts to this window, so it stops first.
    CFactoryAccessCheck factoryAccessCheck;
};
