#include "app/CalyxDlg.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>

#include "app/LanguageDlg.h"
#include "app/MessageBoxDlg.h"
#include "app/PasswordDlg.h"
#include "app/PortErrorText.h"
#include "app/ProgramLocations.h"
#include "app/SetupPortDlg.h"
#include "controls/DirectLabel.h"
#include "controls/ImageStatic.h"
#include "controls/ListProgressBar.h"
#include "controls/StaticBtn.h"
#include "controls/TextProgressCtrl.h"
#include "link/DeviceState.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"
#include "pages/CurveDlg.h"
#include "pages/DeviceInfoDlg.h"
#include "pages/EepromDump.h"
#include "pages/ParamDlg.h"
#include "shell/AccessibleNames.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"
#include "shell/ProgramSettings.h"

namespace {
const QColor LEFT_BAND(192, 192, 255);
const QColor RIGHT_BAND(227, 227, 227);
const QColor PAGE_COLUMN(255, 255, 255);
const QColor SELECTOR_TEXT(90, 162, 80);
const QColor SELECTOR_HOT_TEXT(0, 0, 128);
const QColor DEVICE_LABEL_TEXT(17, 139, 0);

constexpr int PAGE_SELECTOR_IDS[3] = {IDC_PAGE_DEVICE, IDC_PAGE_PARAM, IDC_PAGE_CURVE};

// The link lamp's caption (its text is the link state) and the bars without a label.
constexpr AccessibleKey UNLABELLED_CONTROLS[] = {{IDC_STATUS_LAMP, "IDC_STATIC_TM11"},
                                                 {IDC_LIST_PROGRESS, "IDC_STATIC_TM12"},
                                                 {IDC_WRITE_PROGRESS, "IDC_STATIC_TM13"}};

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}
}  // namespace

QString FormatClockText(const QDateTime& time) {
    const QDate date = time.date();
    const QTime clockTime = time.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(),
                             clockTime.hour(), clockTime.minute(), clockTime.second());
}

CCalyxDlg::CCalyxDlg(CLinkEngine& link, QWidget* parent)
    : QDialog(parent), link_(link), windowIcon(LoadAppIcon()), controlFont(BoldArial(16)) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Calyx"));
    // paintEvent covers every pixel: no fill with the palette first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    pollActive = 0;
    CreateControls();
    clockTimer = new QTimer(this);
    clockTimer->setInterval(CLOCK_PERIOD_MS);
    connect(clockTimer, &QTimer::timeout, this, &CCalyxDlg::OnClockTick);
}

CCalyxDlg::~CCalyxDlg() {
    factoryAccessCheck.Stop();
    StopWorkerThread();
}

void CCalyxDlg::CreateControls() {
    DialogLayout layout(this, 9);
    const char* selectorTexts[3] = {"设备信息", "参数信息", "曲线信息"};
    const int selectorTops[3] = {7, 26, 45};
    for (int i = 0; i < 3; ++i) {
        pageSelectors[i] = layout.Place(new CStaticBtn(QString::fromUtf8(selectorTexts[i])),
                                        PAGE_SELECTOR_IDS[i], 25, selectorTops[i], 51, 12);
        const int id = PAGE_SELECTOR_IDS[i];
        connect(pageSelectors[i], &CStaticBtn::clicked, this, [this, id] { SelectPage(id); });
    }
    pageAnchor = layout.Place(new QLabel, IDC_PAGE_ANCHOR, 76, 7, 112, 66);

    optionsButton =
        layout.Place(new QPushButton(QStringLiteral("选项")), IDC_OPTIONS, 7, 101, 44, 19);
    upgradeButton =
        layout.Place(new QPushButton(QStringLiteral("设备升级")), IDC_UPGRADE, 7, 135, 44, 19);
    upgradeButton->setEnabled(false);
    languageButton =
        layout.Place(new QPushButton(QStringLiteral("语言")), IDC_LANGUAGE, 7, 169, 44, 19);
    helpButton = layout.Place(new QPushButton(QStringLiteral("帮助")), IDC_HELP, 7, 203, 44, 19);
    startStopButton =
        layout.Place(new QPushButton(QStringLiteral("启动")), IDC_START_STOP, 7, 246, 44, 19);
    eepromButton =
        layout.Place(new QPushButton(QStringLiteral("eeprom")), IDC_EEPROM, 7, 288, 47, 13);

    statusLamp = layout.Place(new CImageStatic, IDC_STATUS_LAMP, 7, 333, 92, 11);
    statusLamp->setText(QStringLiteral("通信成功"));
    statusLamp->SetBkColor(LEFT_BAND);
    listProgress = layout.Place(new CListProgressBar, IDC_LIST_PROGRESS, 7, 333, 66, 11);
    listProgress->setTextVisible(false);
    // Never the last widget under the pointer, so hiding it needs no pointer look-up.
    listProgress->setAttribute(Qt::WA_TransparentForMouseEvents);
    listProgress->hide();
    recordingLabel = layout.Place(new QLabel, IDC_RECORDING, 101, 333, 70, 11);
    recordingLabel->hide();
    writeProgress = layout.Place(new CTextProgressCtrl, IDC_WRITE_PROGRESS, 173, 333, 404, 11);
    writeProgress->SetBorder(true);

    clock =
        layout.Place(new CDirectLabel(QStringLiteral("2016-01-15")), IDC_CLOCK, 604, 335, 91, 9);
    clock->setAlignment(Qt::AlignCenter);
    technicianButton =
        layout.Place(new QRadioButton(QStringLiteral("技术员")), IDC_TECHNICIAN, 615, 22, 67, 10);
    engineerButton =
        layout.Place(new QRadioButton(QStringLiteral("工程师")), IDC_ENGINEER, 615, 41, 67, 10);
    deviceListLabel = layout.Place(new QLabel(QStringLiteral("设备列表：")), IDC_DEVICE_LIST_LABEL,
                                   615, 80, 78, 9);
    deviceList = layout.Place(new QListWidget(this), IDC_DEVICE_LIST, 615, 93, 79, 240);
    deviceList->setSortingEnabled(true);

    layout.SizeDialog(702, 353);
    FixedColours();

    connect(optionsButton, &QPushButton::clicked, this, &CCalyxDlg::OnOptions);
    connect(languageButton, &QPushButton::clicked, this, &CCalyxDlg::OnLanguage);
    connect(helpButton, &QPushButton::clicked, this, &CCalyxDlg::OnHelp);
    connect(startStopButton, &QPushButton::clicked, this, &CCalyxDlg::OnStartStop);
    connect(eepromButton, &QPushButton::clicked, this, &CCalyxDlg::OnEeprom);
    connect(technicianButton, &QRadioButton::clicked, this, &CCalyxDlg::OnTechnician);
    connect(engineerButton, &QRadioButton::clicked, this, &CCalyxDlg::OnEngineer);
}

void CCalyxDlg::FixedColours() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PAGE_COLUMN);
    setPalette(palette);
    SetTextColour(deviceListLabel, DEVICE_LABEL_TEXT);
}

bool CCalyxDlg::OnInitDialog() {
    if (programDir.isEmpty()) InitProgramDir();
    ReadFactoryCodes();

    languageFile.clear();
    LoadLanguageFile(this);
    if (languageFile.isEmpty()) return false;

    link_.ResetDeviceState();
    link_.ResetLinkState();  // also txState 2, deviceAddress 1
    // Nothing has been measured yet: the first outcome is shown whatever it is.
    link_.SetLinkStatusShown(LINK_SHOWN_REFRESH);
    outcomeShown = false;

    // The main window's keys are swallowed before the pages exist: each page swallows
    // its own.
    SwallowEscapeAndEnter(this);
    CreatePages();
    ConfigureSelectors();

    technicianButton->setFont(controlFont);
    engineerButton->setFont(controlFont);
    technicianButton->setChecked(true);
    engineerMode = 0;

    statusImages = LoadLampImages();
    statusLamp->SetImageList(&statusImages);
    statusLamp->SetImage(LAMP_GREEN);

    writeProgress->SetRange(0, 1000);
    writeProgress->SetPos(0);
    listProgress->setRange(0, 1000);
    listProgress->setValue(0);

    deviceList->setFrameShape(QFrame::Box);
    deviceList->insertItem(0, QString::asprintf("ZEK-%d", 1));
    link_.SetDeviceAddress(1);

    ReloadTexts();

    InstallLinkBridge(link_);
    link_.StartWorker();
    workerStarted = true;
    clockTimer->start();
    return true;
}

int CCalyxDlg::DoModal() {
    if (!OnInitDialog()) return DIALOG_INIT_FAILED;
    return exec();
}

void CCalyxDlg::StopWorkerThread() {
    if (!workerStarted) return;
    workerStarted = false;
    clockTimer->stop();
    link_.StopWorker();
}

void CCalyxDlg::StopClockTimer() {
    clockTimer->stop();
}

void CCalyxDlg::ReadFactoryCodes() {
    // The technician's view until the check says otherwise; the pages read the flags
    // as they are made.
    factoryMode = 0;
    eepromButtonEnabled = 0;
    eepromButton->setVisible(false);
    factoryCheckStarted = false;
    const IniDocument config = IniDocument::Load(configFile);
    purviewCode = config.Read("Factory", "PURVIEW");
    eepromCode = config.Read("Factory", "EEPROM");
    factoryAccessApplied = purviewCode.empty() && eepromCode.empty();
    // Normally started by the first frame; this covers a window that is never painted.
    if (!factoryAccessApplied)
        QTimer::singleShot(FACTORY_CHECK_LATEST_MS, this, &CCalyxDlg::StartFactoryAccessCheck);
}

// The hashing touches 64 MiB of fresh memory, which slows the building of the first
// frame when both run at once: it starts once that frame is out.
void CCalyxDlg::StartFactoryAccessCheck() {
    if (factoryCheckStarted || factoryAccessApplied) return;
    factoryCheckStarted = true;
    factoryAccessCheck.Start(purviewCode, eepromCode, [this](FactoryAccess access) {
        QMetaObject::invokeMethod(
            this, [this, access] { ApplyFactoryAccess(access); }, Qt::QueuedConnection);
    });
}

// What the pages set from the flags when they were made, set again for the result.
void CCalyxDlg::ApplyFactoryAccess(FactoryAccess access) {
    CreateHiddenPages();
    factoryMode = access.factory ? 1 : 0;
    eepromButtonEnabled = access.eeprom ? 1 : 0;
    eepromButton->setVisible(access.eeprom);
    for (int id : {IDC_DEVICE_NAME, IDC_HARDWARE_VERSION})
        ControlById<QLineEdit>(devicePage, id)->setReadOnly(!access.eeprom);
    if (access.factory) {
        ControlById(devicePage, IDC_SET_SERIAL)->setVisible(true);
        // The parameter page enables its factory controls as it shows the parameters;
        // whatever was typed and not yet written stays.
        const QList<QLineEdit*> edits = paramPage->findChildren<QLineEdit*>();
        QStringList typed;
        for (const QLineEdit* edit : edits) typed.append(edit->text());
        paramPage->UpdateParameters();
        for (qsizetype i = 0; i < edits.size(); ++i)
            if (edits[i]->text() != typed[i]) edits[i]->setText(typed[i]);
    }
    factoryAccessApplied = true;
}

// Only the page shown at first is made before the first frame: building the other two
// delayed it by more than the device page itself takes.
void CCalyxDlg::CreatePages() {
    devicePage = new CDeviceInfoDlg(link_, this);
    PlacePage(devicePage);
    devicePage->show();
    MoveRightColumnLast();
    // Pages post their outcomes on: queued, as a posted message would be.
    connect(
        devicePage, &CDeviceInfoDlg::LinkOutcome, this,
        [this](quintptr wParam, qintptr lParam) { OnLinkNotification(wParam, lParam); },
        Qt::QueuedConnection);
}

void CCalyxDlg::CreateHiddenPages() {
    if (devicePage == nullptr || paramPage != nullptr) return;
    paramPage = new CParamDlg(link_, this);
    curvePage = new CCurveDlg(this);
    PlacePage(paramPage);
    PlacePage(curvePage);
    MoveRightColumnLast();

    paramPage->SetWriteProgressBar(writeProgress);
    connect(curvePage, &CCurveDlg::RecordingChanged, this, &CCalyxDlg::ShowRecording);
    connect(
        paramPage, &CParamDlg::LinkOutcome, this,
        [this](quintptr wParam, qintptr lParam) { OnLinkNotification(wParam, lParam); },
        Qt::QueuedConnection);
}

// Made when first needed: its own smaller font is the only one the first frame would
// otherwise load besides the window's.
CMessageBoxDlg* CCalyxDlg::LinkMessageBox() {
    if (linkMessageBox == nullptr) linkMessageBox = new CMessageBoxDlg(this);
    return linkMessageBox;
}

bool CCalyxDlg::LinkMessageShown() const {
    return linkMessageBox != nullptr && linkMessageBox->HasWindow();
}

CParamDlg* CCalyxDlg::ParamPage() {
    CreateHiddenPages();
    return paramPage;
}

CCurveDlg* CCalyxDlg::CurvePage() {
    CreateHiddenPages();
    return curvePage;
}

void CCalyxDlg::PlacePage(QDialog* page) {
    page->setWindowFlags(Qt::Widget);
    page->move(pageAnchor->geometry().topLeft());
    page->hide();
}

// Tab reads the window as it is laid out: the left column, the page, the right column.
// Pages join the focus chain last; the right column moves behind them.
void CCalyxDlg::MoveRightColumnLast() {
    QWidget::setTabOrder(previousInFocusChain(), technicianButton);
    QWidget::setTabOrder(technicianButton, engineerButton);
    QWidget::setTabOrder(engineerButton, deviceList);
}

// Measured once: the page's size is worked out from its font's text widths, and the
// bands are painted at every poll.
QRect CCalyxDlg::PageColumn() const {
    if (devicePage == nullptr) return pageAnchor->geometry();
    if (pageColumn.isNull()) pageColumn = {pageAnchor->geometry().topLeft(), CParamDlg::PageSize()};
    return pageColumn;
}

void CCalyxDlg::ConfigureSelectors() {
    for (CStaticBtn* selector : pageSelectors) {
        selector->SetTextColor(SELECTOR_TEXT);
        selector->SetBkColor(LEFT_BAND);
        selector->SetHotTextColor(SELECTOR_HOT_TEXT);
        selector->SetHotBkColor(PAGE_COLUMN);
        selector->setFont(controlFont);
    }
    pageSelectors[0]->SetSelected(true);
}

void CCalyxDlg::ReloadTexts() {
    ApplyTitle(this, "IDD_CALYX_DIALOG");
    ApplyItemText(this, IDC_PAGE_DEVICE, "IDC_STATIC_TM1");
    ApplyItemText(this, IDC_PAGE_PARAM, "IDC_STATIC_TM2");
    ApplyItemText(this, IDC_PAGE_CURVE, "IDC_STATIC_TM3");
    ApplyItemText(this, IDC_DEVICE_LIST_LABEL, "IDC_STATIC_TM20");

    ShowLinkCondition();

    ApplyItemText(this, IDC_OPTIONS, "IDC_BUTTON_TM1");
    ApplyItemText(this, IDC_LANGUAGE, "IDC_BUTTON_TM3");
    ApplyItemText(this, IDC_UPGRADE, "IDC_BUTTON_TM2");
    ApplyItemText(this, IDC_HELP, "IDC_BUTTON_TM4");
    ApplyItemText(this, IDC_RECORDING, "IDC_STATIC_TM14");
    ApplyItemText(this, IDC_START_STOP, pollActive == 1 ? "IDC_BUTTON_TM5b" : "IDC_BUTTON_TM5a");
    ApplyItemText(this, IDC_TECHNICIAN, "IDC_RADIO_TM1");
    ApplyItemText(this, IDC_ENGINEER, "IDC_RADIO_TM2");
    NameControls(this, UNLABELLED_CONTROLS);
}

void CCalyxDlg::ShowLinkCondition() {
    // Before the first outcome nothing was measured: no colour claims a condition.
    if (!outcomeShown) {
        ShowLinkState(LAMP_GREY, "IDC_STATIC_TM11f");
        return;
    }
    switch (link_.LinkStatusShown()) {
        case LINK_SHOWN_NO_PORT:
            ShowLinkState(LAMP_GREY, "IDC_STATIC_TM11d");
            break;
        case LINK_SHOWN_OPEN_FAILED:
            ShowLinkState(LAMP_YELLOW, "IDC_STATIC_TM11c");
            break;
        case LINK_SHOWN_ANSWERED:
            ShowLinkState(LAMP_GREEN, "IDC_STATIC_TM11a");
            break;
        case LINK_SHOWN_NO_ANSWER:
            ShowLinkState(LAMP_RED, "IDC_STATIC_TM11b");
            break;
        default:
            ShowLinkState(LAMP_GREY, "IDC_STATIC_TM11e");
            break;
    }
}

void CCalyxDlg::ShowLinkState(int image, const char* key) {
    ApplyItemText(this, IDC_STATUS_LAMP, key);
    statusLamp->SetState(image, statusLamp->text());
}

void CCalyxDlg::SelectPage(int selectorId) {
    CreateHiddenPages();
    QWidget* pages[3] = {devicePage, paramPage, curvePage};
    for (int i = 0; i < 3; ++i) {
        const bool chosen = PAGE_SELECTOR_IDS[i] == selectorId;
        pageSelectors[i]->SetSelected(chosen);
        if (pages[i] != nullptr) pages[i]->setVisible(chosen);
    }
}

void CCalyxDlg::OnStartStop() {
    CreateHiddenPages();
    if (pollActive == 0) {
        link_.EnqueueCyclic(FULL_POLL_COMMANDS, TargetOf(this), LIST_FULL_POLL, POLL_INTERVAL_MS);
        link_.WakeWorker();
        if (curvePage != nullptr) curvePage->RestartChart();
        ApplyItemText(this, IDC_START_STOP, "IDC_BUTTON_TM5b");
        ShowLamp();
        pollActive = 1;
    } else {
        pollActive = 0;
        link_.StopCyclic();
        ApplyItemText(this, IDC_START_STOP, "IDC_BUTTON_TM5a");
        ShowLamp();
    }
}

// The bar lies over the lamp, which stays shown: showing a widget under the pointer
// asks the X server where the pointer is, a round trip twice per poll cycle.
void CCalyxDlg::ShowLamp() {
    listProgress->hide();
    statusLamp->SetCovered(false);
}

void CCalyxDlg::ShowProgress(int perMille) {
    statusLamp->SetCovered(true);
    listProgress->show();
    listProgress->ShowValue(perMille);
}

bool CCalyxDlg::event(QEvent* event) {
    if (event->type() == LinkEvent::EventType()) {
        const auto* link = static_cast<LinkEvent*>(event);
        OnLinkNotification(link->wParam, link->lParam);
        return true;
    }
    return QDialog::event(event);
}

void CCalyxDlg::OnLinkNotification(std::uintptr_t wParam, std::intptr_t lParam) {
    CreateHiddenPages();
    if (lParam == LIST_SHORT_POLL || lParam == LIST_FULL_POLL) {
        // Progress of a run that Stop has already aborted would leave the bar standing
        // in place of the lamp: the aborted outcome may come before it.
        if (pollActive == 1) ShowProgress(static_cast<int>(wParam));
        return;
    }
    if (lParam != OUTCOME_LPARAM) return;
    OnOutcome(wParam & 0xFFFFu, static_cast<std::int32_t>(wParam >> 16));
}

void CCalyxDlg::OnOutcome(std::uintptr_t code, std::int32_t listId) {
    if (code <= OUTCOME_FAILED && code != OUTCOME_ABORTED) outcomeShown = true;
    RecordOutcome(code, listId);
    switch (code) {
        case OUTCOME_DONE:
            OnAnswered(listId);
            break;
        case OUTCOME_FAILED:
            OnNoAnswer(listId);
            break;
        case OUTCOME_OPEN_FAILED:
            ShowLamp();
            if (link_.LinkStatusShown() != LINK_SHOWN_OPEN_FAILED)
                Announce(LAMP_YELLOW, "IDC_STATIC_TM11c", LINK_SHOWN_OPEN_FAILED,
                         PortFailureDetail());
            break;
        case OUTCOME_NO_PORT:
            ShowLamp();
            if (link_.LinkStatusShown() != LINK_SHOWN_NO_PORT)
                Announce(LAMP_GREY, "IDC_STATIC_TM11d", LINK_SHOWN_NO_PORT, PortFailureDetail());
            break;
        case OUTCOME_ABORTED:
            // The lamp comes back; its image, text and the status shown stay.
            ShowLamp();
            break;
        default:
            break;
    }
}

void CCalyxDlg::OnAnswered(std::int32_t listId) {
    if (listId == LIST_SHORT_POLL || listId == LIST_FULL_POLL) {
        devicePage->UpdateRunData();
        curvePage->SampleCurve();
    }
    if (listId == LIST_FULL_POLL) {
        paramPage->UpdateParameters();
        devicePage->UpdateIdentity();
        // Not woken: the short list is taken after the current pause.
        if (pollActive == 1)
            link_.EnqueueCyclic(SHORT_POLL_COMMANDS, TargetOf(this), LIST_SHORT_POLL);
    }
    ShowLamp();
    if (link_.LinkStatusShown() != LINK_SHOWN_ANSWERED) {
        link_.SetLinkStatusShown(LINK_SHOWN_ANSWERED);
        ShowLinkState(LAMP_GREEN, "IDC_STATIC_TM11a");
        if (LinkMessageShown()) linkMessageBox->CloseFromOutside();
    }
}

// Every run of the cyclic poll makes a row, as calyx-cli monitor does; a port that
// cannot be used reports without a list id.
void CCalyxDlg::RecordOutcome(std::uintptr_t code, std::int32_t listId) {
    const bool pollRun = (listId == LIST_SHORT_POLL || listId == LIST_FULL_POLL) &&
                         (code == OUTCOME_DONE || code == OUTCOME_FAILED);
    const bool portFailure =
        pollActive == 1 && listId == 0 && (code == OUTCOME_NO_PORT || code == OUTCOME_OPEN_FAILED);
    if (pollRun || portFailure) curvePage->RecordRun(code);
}

void CCalyxDlg::ShowRecording(bool on) {
    recordingLabel->setVisible(on);
    recordingLabel->setToolTip(on ? QString::fromLocal8Bit(curvePage->RecordingPath().c_str())
                                  : QString());
}

void CCalyxDlg::OnNoAnswer(std::int32_t listId) {
    // After a reconnection the parameters and identity must be read again.
    if (listId == LIST_SHORT_POLL && pollActive == 1)
        link_.EnqueueCyclic(FULL_POLL_COMMANDS, TargetOf(this), LIST_FULL_POLL);
    ShowLamp();
    if (link_.LinkStatusShown() == LINK_SHOWN_NO_ANSWER) return;
    Announce(LAMP_RED, "IDC_STATIC_TM11b", LINK_SHOWN_NO_ANSWER);
}

// The reason and the port: the device server, or the local device as the port dialog
// names it.
QString CCalyxDlg::PortFailureDetail() const {
    const PortError error = link_.LastPortError();
    const std::uint16_t number = link_.PortSettings().portNumber;
    const std::vector<PortMapEntry> overrides =
        PortOverridesFromIni(IniReadSection(configFile, "Ports"));
    const QString server = NetworkPortDetail(error, number, overrides);
    return server.isEmpty() ? LocalPortDetail(error, number, overrides) : server;
}

void CCalyxDlg::Announce(int image, const char* key, int newValue, const QString& detail) {
    ShowLinkState(image, key);
    if (LinkMessageShown()) linkMessageBox->CloseFromOutside();
    // Still there: this handler runs inside the closing message's modal loop. The old
    // value stays, so the next notification of this condition is announced in full.
    if (LinkMessageShown()) return;
    link_.SetLinkStatusShown(newValue);
    const QString text = LookupString(key);
    CMessageBoxDlg* box = LinkMessageBox();
    box->SetMessageText(detail.isEmpty() ? text : text + QLatin1Char('\n') + detail);
    box->DoModal();
    ticksSinceMessage = 0;
}

void CCalyxDlg::OnClockTick() {
    clock->SetText(FormatClockText(QDateTime::currentDateTime()));
    ++ticksSinceMessage;
    if (ticksSinceMessage > STATUS_TICKS - 1) {
        ticksSinceMessage = 0;
        if (!LinkMessageShown()) link_.SetLinkStatusShown(LINK_SHOWN_REFRESH);
    }
}

void CCalyxDlg::OnOptions() {
    link_.AbortList();
    CSetupPortDlg portDialog(link_, this);
    if (portDialog.exec() != IDOK) return;
    // The worker reopens the port with the new settings for its next list.
    link_.ReopenPort();
}

void CCalyxDlg::OnLanguage() {
    CLanguageDlg languageDialog(this);
    if (languageDialog.exec() == IDOK) ReapplyAllTexts();
}

void CCalyxDlg::ReapplyAllTexts() {
    CreateHiddenPages();
    ReloadTexts();
    paramPage->ReloadTexts();
    paramPage->UpdateParameters();
    devicePage->ReloadTexts();
    devicePage->ShowRunData();
    curvePage->ReloadTexts();
}

void CCalyxDlg::OnHelp() {
    const QString manual = UserManualPath();
    if (manual.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(manual)))
        ShowKeyedMessage("ERROR", this, "IDD_HELP_a", MB_ICONERROR | MB_OK);
}

void CCalyxDlg::OnEeprom() {
    CreateHiddenPages();
    ::OnEeprom(this, devicePage, paramPage);
}

void CCalyxDlg::OnTechnician() {
    if (engineerMode != 1) return;
    const int answer =
        ShowKeyedMessage("REQUEST", this, "IDD_CALYX_DIALOGa", MB_ICONQUESTION | MB_OKCANCEL);
    if (answer == IDOK) {
        engineerMode = 0;
        return;
    }
    engineerButton->setChecked(true);
}

void CCalyxDlg::OnEngineer() {
    if (engineerMode != 0) return;
    CPasswordDlg password(this);
    password.passwordMode = 0;
    if (password.DoModal() == IDOK) {
        engineerMode = 1;
        return;
    }
    technicianButton->setChecked(true);
}

// The bands are filled straight into the window's buffer, each exposed rectangle on its
// own: a band filled whole under a clip of several rectangles costs its whole area (the
// lamp and the progress bar expose a few small pieces at every poll), and a kept picture
// of the window cost a window-sized buffer, filled and copied, before the first frame.
// Only the gradient below the pages is kept as a picture: filled in pieces, its colours
// would depend on where each piece begins.
void CCalyxDlg::PaintBackground(QPainter& painter, const QRegion& exposed) {
    const QRect client = rect();
    const QRect pages = PageColumn();
    const QRect left(QPoint(0, 0), QPoint(pages.left() - 1, client.bottom()));
    const QRect right(QPoint(pages.right() + 1, 0), client.bottomRight());
    const QRect column(QPoint(pages.left(), 0), QPoint(pages.right(), pages.bottom()));
    const QRect below(QPoint(pages.left(), pages.bottom() + 1),
                      QPoint(pages.right(), client.bottom()));
    if (gradientBelowPages.size() != below.size()) gradientBelowPages = GradientStrip(below.size());
    for (const QRect& piece : exposed) {
        painter.fillRect(left & piece, LEFT_BAND);
        painter.fillRect(right & piece, RIGHT_BAND);
        painter.fillRect(column & piece, PAGE_COLUMN);
        const QRect part = below & piece;
        if (!part.isEmpty())
            painter.drawPixmap(part.topLeft(), gradientBelowPages,
                               part.translated(-below.topLeft()));
    }
}

// From the left band's colour at the left edge to the right band's at the right edge.
QPixmap CCalyxDlg::GradientStrip(const QSize& size) {
    QPixmap strip(size);
    if (strip.isNull()) return strip;
    QPainter painter(&strip);
    QLinearGradient gradient(QPoint(0, 0), QPoint(size.width() - 1, 0));
    gradient.setColorAt(0.0, LEFT_BAND);
    gradient.setColorAt(1.0, RIGHT_BAND);
    painter.fillRect(QRect(QPoint(0, 0), size), gradient);
    return strip;
}

void CCalyxDlg::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    PaintBackground(painter, event->region());
    if (!afterFirstFrameQueued && devicePage != nullptr) {
        afterFirstFrameQueued = true;
        QMetaObject::invokeMethod(this, &CCalyxDlg::AfterFirstFrame, Qt::QueuedConnection);
    }
}

// What the first frame does not wait for. On X11 the icon is drawn at four sizes for the
// window manager when it is set on a window that exists.
void CCalyxDlg::AfterFirstFrame() {
    StartFactoryAccessCheck();
    CreateHiddenPages();
    setWindowIcon(windowIcon);
}
