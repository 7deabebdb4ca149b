/*
 * Shows the ports found by a scan together with the link's line settings, and hands the user's
 * choice back to the link. The constructor builds the controls, asks for a scan and fills the
 * fixed lists; the port lists stay empty until the scan's LinkEvent reaches event(), which calls
 * ShowPortList. That takes the result out of the link, fills both port lists and passes the ports
 * that would not open to ShowOpenProblems for the hint line. Nothing here writes the settings
 * file: accept() changes only the link's settings.
 */
#include "app/SetupPortDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "app/PortErrorText.h"
#include "app/PortSettings.h"
#include "link/CommPort.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"
#include "shell/AccessibleNames.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"

namespace {

const QColor BACKGROUND(192, 192, 192);

// Suggestions only: the combo is editable, and accept() parses whatever text it holds.
constexpr std::array<const char*, 15> BAUD_RATES = {"110",   "300",   "600",    "1200",   "2400",
                                                    "4800",  "9600",  "19200",  "28800",  "38400",
                                                    "43000", "56000", "115200", "128000", "256000"};
// For parity and stop bits the list index is the code kept in PortChoice, so the order must not
// change.
constexpr std::array<const char*, 5> PARITIES = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
// Runs downwards, so the index is 8 minus the number of data bits: 7 bits are at index 1.
constexpr std::array<const char*, 4> DATA_BITS = {"8", "7", "6", "5"};
constexpr std::array<const char*, 3> STOP_BITS = {"1", "1.5", "2"};

constexpr int MAX_SCAN_ENTRIES = 32;
constexpr int MAX_ENTRY_LENGTH = 512;
constexpr long BAUD_MAX = 256000;

// Template 138 and the height the permission hint adds below the device list.
constexpr int TEMPLATE_WIDTH = 310;
constexpr int TEMPLATE_HEIGHT = 183;
// In template units like the other layout numbers; the constructor converts it to pixels for later
// resizing.
constexpr int HINT_HEIGHT = 26;

// atol: leading blanks, a sign, digits; text that is not a number gives 0.
long DecimalValue(const QString& text) {
    return std::strtol(text.toLatin1().constData(), nullptr, 10);
}

// Puts each entry at its array index, which the conversions between index and setting rely on.
template <std::size_t N>
void Fill(QComboBox* combo, const std::array<const char*, N>& entries) {
    for (std::size_t i = 0; i < N; ++i)
        combo->insertItem(static_cast<int>(i), QString::fromLatin1(entries[i]));
}

// Shared by all instances of the dialog and never null: SetAccessCheck puts the real check back
// when given nullptr.
CSetupPortDlg::AccessCheck accessCheck = &PortAccessError;

// The port combo's list names each COM port by its whole friendly name; the edit field
// keeps the bare "COMn" that OK reads.
class FriendlyNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString name = index.data(Qt::ToolTipRole).toString();
        // Only the painted text changes. The item's own text stays COMn, and that is what reaches
        // the edit field on selection.
        if (!name.isEmpty()) option->text = name;
    }
};

// Measures the tooltip texts, because the delegate paints those and not the shorter item texts.
// The list may become wider than the combo but never narrower.
void FitListToNames(QComboBox* combo) {
    const QFontMetrics metrics(combo->view()->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(
            widest, metrics.horizontalAdvance(combo->itemData(i, Qt::ToolTipRole).toString()));
    // Room for the item's margins and a vertical scroll bar.
    const int extra =
        4 * metrics.averageCharWidth() + combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    combo->view()->setMinimumWidth(std::max(combo->width(), widest + extra));
}

struct OpenProblemOf {
    PortError error = PortError::None;
    std::string path;
};

// Why the entry's port could not be opened, looked up by its friendly name (the scan
// may have cut the name, so a prefix match counts).
OpenProblemOf OpenProblem(const QByteArray& friendlyName,
                          const std::vector<SerialDevice>& devices) {
    // A view of the array's bytes, not a copy, so it is valid only while friendlyName lives.
    const std::string_view name(friendlyName.constData(),
                                static_cast<std::size_t>(friendlyName.size()));
    // The first device that matches decides. A name cut to "USB Serial (COM" still finds "USB
    // Serial (COM3)", while a device name shorter than the entry cannot match.
    for (const SerialDevice& device : devices) {
        if (std::string_view(device.friendlyName).substr(0, name.size()) == name)
            return {accessCheck(device.path), device.path};
    }
    return {};
}

}  // namespace

CSetupPortDlg::CSetupPortDlg(CLinkEngine& link, QWidget* parent) : QDialog(parent), link_(link) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(QStringLiteral("端口配置"));
    DialogLayout layout(this, 8);
    layout.SizeDialog(TEMPLATE_WIDTH, TEMPLATE_HEIGHT);

    const auto label = [&](int id, const char* text, int x, int y, int w, int h, bool right) {
        auto* control = layout.Place(new QLabel(QString::fromUtf8(text), this), id, x, y, w, h);
        control->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        return control;
    };
    label(1114, "端口(COM)：", 7, 7, 73, 13, false);
    devices_ = layout.Place(new QListWidget(this), IDC_LIST_DEVICES, 7, 22, 114, 154);
    devices_->setFrameShape(QFrame::Box);
    label(1101, "端口：", 137, 26, 63, 13, true);
    port_ = layout.Place(new QComboBox(this), IDC_COMBO_PORT, 210, 26, 79, 71);
    // Editable so that a port the scan did not find can still be typed in.
    port_->setEditable(true);
    port_->setItemDelegate(new FriendlyNameDelegate(port_));
    label(1103, "波特率：", 137, 49, 63, 13, true);
    baud_ = layout.Place(new QComboBox(this), IDC_COMBO_BAUD, 210, 49, 79, 71);
    baud_->setEditable(true);
    label(1105, "校验位：", 137, 72, 63, 13, true);
    parity_ = layout.Place(new QComboBox(this), IDC_COMBO_PARITY, 210, 72, 79, 71);
    label(1107, "数据位：", 137, 95, 63, 13, true);
    dataBits_ = layout.Place(new QComboBox(this), IDC_COMBO_DATABITS, 210, 95, 79, 71);
    label(1109, "停止位：", 137, 118, 63, 13, true);
    stopBits_ = layout.Place(new QComboBox(this), IDC_COMBO_STOPBITS, 210, 118, 79, 71);
    // Keeps typed text from becoming a list entry when Enter is pressed.
    for (QComboBox* combo : {port_, baud_}) combo->setInsertPolicy(QComboBox::NoInsert);

    auto* refresh = layout.Place(new QPushButton(QStringLiteral("刷新"), this), IDC_BUTTON_REFRESH,
                                 130, 162, 50, 14);
    auto* ok = layout.Place(new QPushButton(QStringLiteral("确定"), this), IDOK, 197, 162, 50, 14);
    auto* cancel =
        layout.Place(new QPushButton(QStringLiteral("取消"), this), IDCANCEL, 253, 162, 50, 14);
    ok->setDefault(true);
    // Placed at the bottom edge of the template, so it needs the extra height that
    // ShowOpenProblems adds when it shows the label.
    portError_ = layout.Place(new QLabel(this), IDC_STATIC_PORT_ERROR, 7, TEMPLATE_HEIGHT - 4,
                              TEMPLATE_WIDTH - 14, HINT_HEIGHT);
    portError_->setWordWrap(true);
    portError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    portError_->hide();
    hintHeight_ = layout.YToPixels(HINT_HEIGHT);

    connect(refresh, &QPushButton::clicked, this, &CSetupPortDlg::RequestPortScan);
    connect(ok, &QPushButton::clicked, this, &CSetupPortDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CSetupPortDlg::reject);
    connect(devices_, &QListWidget::itemDoubleClicked, this, &CSetupPortDlg::OnDeviceDoubleClicked);

    // Comes after all controls are placed, since the texts are applied to them by id.
    ReloadTexts();
    RequestPortScan();
    FillFixedLists();
    SwallowEscapeAndEnter(this);
}

CSetupPortDlg::~CSetupPortDlg() {
    // A scan still running must not report to a dialog that has gone.
    link_.CancelPortScan(TargetOf(this));
}

void CSetupPortDlg::SetAccessCheck(AccessCheck check) {
    accessCheck = check != nullptr ? check : &PortAccessError;
}

void CSetupPortDlg::ReloadTexts() {
    ApplyTitle(this, "IDD_DIALOG_SETUP");
    ApplyItemText(this, 1101, "IDC_STATIC_SP21");
    ApplyItemText(this, 1103, "IDC_STATIC_SP22");
    ApplyItemText(this, 1105, "IDC_STATIC_SP23");
    ApplyItemText(this, 1107, "IDC_STATIC_SP24");
    ApplyItemText(this, 1109, "IDC_STATIC_SP25");
    ApplyItemText(this, 1114, "IDC_STATIC_SP20");
    ApplyItemText(this, IDOK, "IDOK");
    ApplyItemText(this, IDCANCEL, "IDCANCEL");
    ApplyItemText(this, IDC_BUTTON_REFRESH, "IDC_BUTTON_SP1");
    NameControls(this);
}

void CSetupPortDlg::RequestPortScan() {
    link_.RequestPortScan(TargetOf(this));
}

void CSetupPortDlg::FillFixedLists() {
    // The lists are filled before anything is selected: an index set on an empty combo has no
    // effect, and the first insertion would select 110 and overwrite the rate in the edit field.
    Fill(baud_, BAUD_RATES);
    Fill(parity_, PARITIES);
    Fill(dataBits_, DATA_BITS);
    Fill(stopBits_, STOP_BITS);

    PortChoice choice = link_.PortSettings();
    // Shown signed, as the settings file holds it (BAUDRATE=-1200 stays -1200).
    baud_->setEditText(QString::number(static_cast<std::int32_t>(choice.baudRate)));
    // Out-of-range settings are corrected in the link itself, so they stay corrected
    // even when the dialog is cancelled.
    const PortChoice before = choice;
    if (choice.parity >= PARITIES.size()) choice.parity = 0;
    parity_->setCurrentIndex(choice.parity);
    if (choice.dataBits < 5 || choice.dataBits > 8) {
        choice.dataBits = 8;
        dataBits_->setCurrentIndex(0);
    } else {
        // Inverts the list order: 8 bits give index 0, 5 bits give index 3.
        dataBits_->setCurrentIndex(8 - choice.dataBits);
    }
    if (choice.stopBits >= STOP_BITS.size()) choice.stopBits = 0;
    stopBits_->setCurrentIndex(choice.stopBits);
    // The link is written only if a value was really corrected; otherwise opening the dialog
    // leaves its settings untouched.
    if (choice.parity != before.parity || choice.dataBits != before.dataBits ||
        choice.stopBits != before.stopBits)
        link_.SetPortSettings(choice);
}

// Rebuilds both port lists from one scan result. The device list takes every usable entry, while
// the combo takes only ports that could be opened and whose name contains a COM part.
void CSetupPortDlg::ShowPortList() {
    devices_->clear();
    port_->clear();
    std::vector<QByteArray> unopened;
    // Taken out of the link: the worker may already be making the next list.
    const std::vector<char> scanned = link_.TakeScanResult();
    {
        char entry[1024];
        std::uint16_t position = 0;
        // NextScanEntry moves position on at each call, so it must live outside the loop. Skipped
        // entries count towards the limit too.
        for (int i = 0; i < MAX_SCAN_ENTRIES && NextScanEntry(scanned, entry, &position); ++i) {
            QByteArray text(entry);
            // The empty check also protects back() and chop() below, which need at least one
            // character.
            if (text.isEmpty() || text.size() > MAX_ENTRY_LENGTH) continue;
            // The last character is a flag and not part of the name: "USB Serial (COM3)1" is "USB
            // Serial (COM3)" with flag 1, meaning it could be opened.
            const char flag = text.back();
            text.chop(1);
            devices_->insertItem(i, QString::fromUtf8(text));
            if (flag != '1') {
                unopened.push_back(text);
                continue;
            }
            QByteArray name = text.left(text.size() - 1);  // without ")"
            // Searching from the end skips a C in the device's own name: "CH340 (COM3" gives COM3.
            // With no C, or one only at the very start, the port stays out of the combo.
            const qsizetype c = name.lastIndexOf('C');
            if (c > 0) port_->addItem(QString::fromUtf8(name.mid(c)));
            if (c > 0)
                port_->setItemData(port_->count() - 1, QString::fromUtf8(text), Qt::ToolTipRole);
        }
        FitListToNames(port_);
        port_->setCurrentIndex(port_->count() > 0 ? 0 : -1);
        // Has to follow setCurrentIndex, which puts the first port's name into the edit field. The
        // link's port is shown even if the scan did not find it.
        port_->setEditText(QStringLiteral("COM%1").arg(link_.PortSettings().portNumber));
    }
    ShowOpenProblems(unopened);
}

void CSetupPortDlg::ShowOpenProblems(const std::vector<QByteArray>& unopened) {
    OpenProblemOf problem;
    if (!unopened.empty()) {
        // Devices are listed again only when a port failed to open, with the overrides read afresh
        // from the file, because a scan entry holds a name and no path.
        const std::vector<SerialDevice> devices =
            ListSerialDevices(PortOverridesFromIni(IniReadSection(configFile, "Ports")));
        for (const QByteArray& name : unopened) {
            const OpenProblemOf found = OpenProblem(name, devices);
            // The first permission problem wins; other errors are passed over and give no hint.
            if (found.error == PortError::NotInGroup ||
                found.error == PortError::PermissionDenied) {
                problem = found;
                break;
            }
        }
    }
    const bool show = problem.error != PortError::None;
    if (show) portError_->setText(PortErrorText(problem.error, problem.path));
    // The text above is already renewed at this point. Without this return, each refresh with the
    // same outcome would change the height once more.
    if (show == portError_->isVisible()) return;
    portError_->setVisible(show);
    // setFixedHeight sets the minimum height too, so the next change starts from the height set
    // here.
    const int height = minimumHeight() + (show ? hintHeight_ : -hintHeight_);
    setFixedHeight(height);
}

// Copies the port of a listed device into the edit field, including one that could not be opened
// and is missing from the combo. The link is not changed until OK.
void CSetupPortDlg::OnDeviceDoubleClicked() {
    const QListWidgetItem* item = devices_->currentItem();
    if (item == nullptr) return;
    const QString text = item->text();
    const qsizetype com = text.indexOf(QStringLiteral("COM"));
    if (com <= 0) return;
    // Drops the closing bracket: in "USB Serial (COM3)" COM starts at 12 of 17 characters, so 17 -
    // 1 - 12 = 4 characters are taken, COM3.
    port_->setEditText(text.mid(com, text.size() - 1 - com));
}

void CSetupPortDlg::accept() {
    const QString portText = port_->currentText();
    // The text NULL leaves the link's settings alone, yet the dialog still ends with IDOK.
    if (portText != QStringLiteral("NULL")) {
        long baud = DecimalValue(baud_->currentText());
        // Text without a number, zero, a negative rate and anything above 256000 all become the
        // default; a displayed -1200 therefore turns into 9600 on OK.
        if (baud <= 0 || baud > BAUD_MAX) baud = DEFAULT_BAUD_RATE;
        // Working on a copy of the current settings keeps the old value for a combo with nothing
        // selected, whose index is -1.
        PortChoice choice = link_.PortSettings();
        // Skips three characters without checking them: COM12 gives 12.
        choice.portNumber = static_cast<std::uint16_t>(DecimalValue(portText.mid(3)));
        choice.baudRate = static_cast<std::uint32_t>(baud);
        if (parity_->currentIndex() >= 0)
            choice.parity = static_cast<std::uint8_t>(parity_->currentIndex());
        if (dataBits_->currentIndex() >= 0)
            choice.dataBits = static_cast<std::uint8_t>(8 - dataBits_->currentIndex());
        if (stopBits_->currentIndex() >= 0)
            choice.stopBits = static_cast<std::uint8_t>(stopBits_->currentIndex());
        link_.SetPortSettings(choice);
    }
    // done() is called directly so that exec() returns IDOK and not QDialog's own Accepted code.
    done(IDOK);
}

void CSetupPortDlg::reject() {
    done(IDCANCEL);
}

bool CSetupPortDlg::event(QEvent* event) {
    if (event->type() == LinkEvent::EventType()) {
        // The cast relies on the type check above. Link events other than the end of a scan are
        // consumed without effect.
        if (static_cast<LinkEvent*>(event)->wParam == SCAN_FINISHED) ShowPortList();
        return true;
    }
    return QDialog::event(event);
}

void CSetupPortDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
}
