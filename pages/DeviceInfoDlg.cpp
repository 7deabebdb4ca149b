/*
 * Builds the device page, shows the unit's readings, lamps and identity, and turns button clicks
 * into commands for the link engine. Controls are found by number, so the tables of places, texts
 * and lamp rules must agree on their ids. The unit's data sits in link_.deviceState, shared under
 * stateLock: readings are copied out before they are shown, and a command handler copies the whole
 * state into its arguments under the lock and queues them after releasing it. Link events come
 * back through event(), which also catches up on readings that arrived while the page was hidden.
 */
#include "pages/DeviceInfoDlg.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "controls/ImageList.h"
#include "controls/ImageStatic.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "link/RequestBuilder.h"
#include "pages/FixedPoint.h"
#include "pages/PageHelpers.h"
#include "shell/AccessibleNames.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"
#include "shell/ProgramSettings.h"

namespace {

constexpr QColor kWhite{255, 255, 255};
constexpr QColor kHeadingBk{192, 192, 255};  // light blue
constexpr QColor kHeadingText{0, 0, 128};    // navy

// Template texts; the language file's unit keys replace them.
constexpr const char* kDegreeLabel = "°C";

struct KeyedControl {
    int id;
    const char* key;
};

// Controls whose text never changes after ReloadTexts.
constexpr KeyedControl kFixedTexts[] = {
    {1074, "IDC_STATIC_I11"}, {1173, "IDC_STATIC_I12"}, {1174, "IDC_STATIC_I13"},
    {1048, "IDC_STATIC_I14"}, {1175, "IDC_STATIC_I15"}, {1000, "IDC_STATIC_I20"},
    {1001, "IDC_STATIC_I21"}, {1006, "IDC_STATIC_I22"}, {1019, "IDC_STATIC_I23"},
    {1020, "IDC_STATIC_I24"}, {1021, "IDC_STATIC_I25"}, {1022, "IDC_STATIC_I26"},
    {1037, "IDC_STATIC_I27"}, {1038, "IDC_STATIC_I28"}, {1039, "IDC_STATIC_I29"},
    {1027, "IDC_STATIC_I37"}, {1031, "IDC_STATIC_I38"}, {1032, "IDC_STATIC_I39"},
    {1023, "IDC_STATIC_I40"}, {1024, "IDC_STATIC_I41"}, {1028, "IDC_STATIC_I42"},
    {1029, "IDC_STATIC_I43"}, {1030, "IDC_STATIC_I44"}, {1057, "IDC_STATIC_I45"},
    {1056, "IDC_STATIC_I46"}, {1091, "IDC_STATIC_I47"}, {1026, "IDC_STATIC_I48"},
    {1072, "IDC_STATIC_I49"}, {1076, "IDC_STATIC_I50"}, {1078, "IDC_STATIC_I51"},
    {1080, "IDC_STATIC_I52"}, {1082, "IDC_STATIC_I53"}, {1083, "IDC_STATIC_I54"},
    {1092, "IDC_STATIC_I55"}, {1086, "IDC_BUTTON_I1"},  {1087, "IDC_BUTTON_I2"},
    {1093, "IDC_BUTTON_I3"},  {1089, "IDC_BUTTON_I4"},  {1161, "IDC_BUTTON_I6"},
};
// The unit labels follow the language file.
constexpr KeyedControl kUnitTexts[] = {
    {1069, "IDC_STATIC_UNIT_C"}, {1186, "IDC_STATIC_UNIT_C"},   {1155, "IDC_STATIC_UNIT_C"},
    {1156, "IDC_STATIC_UNIT_C"}, {1062, "IDC_STATIC_UNIT_RPM"}, {1066, "IDC_STATIC_UNIT_RPM"},
};

// The ids that CreateControls passes to its heading helper. ApplyColours gives the band colours to
// these alone, so a new heading has to be added in both places.
constexpr int kHeadings[] = {1074, 1173, 1174, 1048, 1175};
constexpr int kBullets[] = {1081, 1095, 1094, 1096, 1097};

// What a lamp's colour says, in words: a switch is on or off, an alarm is raised or not.
constexpr const char* kOnWord = "IDC_STATIC_I56a";
constexpr const char* kOffWord = "IDC_STATIC_I56b";
constexpr const char* kAlarmWord = "IDC_STATIC_I57a";
constexpr const char* kNormalWord = "IDC_STATIC_I57b";
constexpr const char* kUnmeasuredWord = "IDC_STATIC_I56c";

// alarmBits bit n drives lamp kAlarmLamps[n].
constexpr int kAlarmLamps[] = {1023, 1024, 1091, 1026, 1028, 1029,
                               1030, 1031, 1032, 1027, 1057, 1056};

// How ShowRunData draws one status bit. Set does not always mean green: ST_H2_MODE and
// ST_SELF_TEST turn their lamps yellow when set and green when clear.
struct StatusLamp {
    int id;
    std::uint16_t bit;
    int setImage;
    const char* setKey;
    int clearImage;
    const char* clearKey;
};

// The TEC lamp (1025) and the power lamp (1058) have their own rules.
constexpr StatusLamp kStatusLamps[] = {
    {1034, ST_OUTER_FAN, LAMP_GREEN, "IDC_STATIC_I32a", LAMP_GREY, "IDC_STATIC_I32b"},
    {1035, ST_INNER_FAN, LAMP_GREEN, "IDC_STATIC_I33a", LAMP_GREY, "IDC_STATIC_I33b"},
    {1055, ST_H2_MODE, LAMP_YELLOW, "IDC_STATIC_I34b", LAMP_GREEN, "IDC_STATIC_I34a"},
    {1036, ST_H2_FAN, LAMP_GREEN, "IDC_STATIC_I35a", LAMP_GREY, "IDC_STATIC_I35b"},
    {1033, ST_SELF_TEST, LAMP_YELLOW, "IDC_STATIC_I36a", LAMP_GREEN, "IDC_STATIC_I36b"},
};

// These tables both create the lamps and tell ShowUnmeasuredLamps which ones to grey, so a lamp
// placed by other means would miss the unmeasured state.
struct LampPlace {
    int id;
    const char* text;
    int x;
    int y;
};

// Seven lamps, against five in kStatusLamps: 1025 and 1058 are created here but set by separate
// code in ShowRunData.
constexpr LampPlace kStatusLampPlaces[] = {
    {1058, "系统开机", 22, 174},  {1034, "外风扇停止", 141, 174}, {1055, "排氢模式", 260, 174},
    {1033, "自检工作", 379, 174}, {1025, "TEC静置", 22, 194},     {1035, "内风扇停止", 141, 194},
    {1036, "排氢风机", 260, 194},
};

// The order follows the screen, row by row, and has nothing to do with the alarm bits. Moving a
// lamp changes this table; only kAlarmLamps decides which bit drives it.
constexpr LampPlace kAlarmLampPlaces[] = {
    {1027, "TEC故障", 22, 237},           {1023, "高温告警", 141, 237},
    {1057, "回风口传感器故障", 260, 237}, {1028, "过压保护", 379, 237},
    {1031, "外风扇故障", 22, 260},        {1024, "低温告警", 141, 260},
    {1056, "热保护传感器故障", 260, 260}, {1029, "欠压保护", 379, 260},
    {1032, "内风扇故障", 22, 283},        {1091, "高温软件热保护", 141, 283},
    {1026, "高温硬件热保护", 260, 283},   {1030, "过流保护", 379, 283},
};

// The work-data row: label, centred value, unit.
struct ValueRow {
    int labelId;
    const char* labelText;
    int labelX;
    int labelWidth;
    int valueId;
    int valueX;
    int unitId;
    const char* unitText;
    int unitX;
    int unitWidth;
    int y;
};

// The °C and rpm unit ids also appear in kUnitTexts and follow the language; V, A and % keep the
// text given here.
constexpr ValueRow kValueRows[] = {
    {1000, "回风温度：", 22, 53, 1059, 76, 1069, kDegreeLabel, 123, 13, 112},
    {1020, "内循环风扇转速：", 158, 70, 1067, 236, 1062, "rpm", 284, 23, 112},
    {1001, "电源电压：", 329, 53, 1063, 390, 1060, "V", 437, 13, 112},
    {1022, "TEC百分比：", 453, 53, 1071, 509, 1084, "%", 552, 13, 112},
    {1006, "热面温度：", 22, 53, 1064, 76, 1186, kDegreeLabel, 123, 13, 133},
    {1021, "外循环风扇转速：", 158, 70, 1068, 236, 1066, "rpm", 284, 25, 133},
    {1019, "TEC电流：", 329, 53, 1065, 390, 1061, "A", 437, 13, 133},
};

// Each list ends with 0. Queue passes on a bare pointer without a length, so the terminator must
// not be dropped.
constexpr std::uint16_t kChangeNumberList[] = {0x6049, 0};
constexpr std::uint16_t kPowerList[] = {0x6045, 0};
// The order matters: OnStartSimulation fills bytes[0] for the first code and bytes[1] for the
// second. Swapping the codes means swapping the argument bytes too.
constexpr std::uint16_t kStartSimulationList[] = {0x6045, 0x6049, 0};
constexpr std::uint16_t kSetSimulatedList[] = {0x6049, 0};
constexpr std::uint16_t kFactoryResetList[] = {0x6082, 0};
constexpr std::uint16_t kSerialNumberList[] = {0x6083, 0};

constexpr int kSerialTypedMax = 16;
constexpr std::size_t kSerialSentMax = 19;  // 0x83 sends 20 bytes: text and its NUL

// N is deduced from the array, so the limit never exceeds N - 1 and a place for the NUL remains.
// With a 20-byte field, a maxBytes of 50 is lowered to 19, while 10 stays 10.
template <std::size_t N>
void CopyText(char (&field)[N], const QString& text, std::size_t maxBytes) {
    ToUnitText(text, field, std::min(maxBytes, N - 1));
}

template <std::size_t N>
QString FieldText(const char (&field)[N]) {
    return FromUnitText(field, N);
}

// Snapshot of what UpdateRunData shows, taken under the link's stateLock.
struct RunData {
    // Raw scaled integers: temperatures, voltage and current are in hundredths and tecPercent is
    // in tenths. ShowRunData does the conversion to text.
    std::int16_t returnAirTemp, hotSideTemp, supplyVoltage, tecCurrent, tecPercent, actualTemp;
    std::uint16_t outerFanSpeed, innerFanSpeed, simulationRemaining, statusBits, alarmBits;
    std::uint8_t simulationActive;
};

// The lock covers only the copy, so the link is not held up while dozens of controls are redrawn.
RunData TakeRunData(CLinkEngine& link) {
    std::lock_guard<std::mutex> lock(link.stateLock);
    const DeviceState& s = link.deviceState;
    // The values are matched to RunData by position. Neighbours share a type, so two swapped
    // entries would still compile and show up under the wrong labels; change both orders together.
    return RunData{s.returnAirTemp,       s.hotSideTemp, s.supplyVoltage, s.tecCurrent,
                   s.tecPercent,          s.actualTemp,  s.outerFanSpeed, s.innerFanSpeed,
                   s.simulationRemaining, s.statusBits,  s.alarmBits,     s.simulationActive};
}

}  // namespace

// Packs "major.minor" into one word, major in the high byte: "2.13" gives 0x020D. Each part keeps
// only its low 8 bits, so "2.300" gives 0x022C, which VersionText shows as 2.44. The casts to
// unsigned long avoid shifting a negative number.
std::uint16_t ParseHardwareVersion(const QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const long major = dot < 0 ? 0 : LeadingInteger(text.left(dot));
    const long minor = LeadingInteger(text.mid(dot < 0 ? 1 : dot + 1));
    return static_cast<std::uint16_t>((static_cast<unsigned long>(major) << 8) |
                                      (static_cast<unsigned long>(minor) & 0xFF));
}

// The minor part is not padded: 0x0105 reads "1.5", and ParseHardwareVersion turns that back into
// 0x0105.
QString VersionText(std::uint16_t version) {
    return QString::asprintf("%d.%d", version >> 8, version & 0xFF);
}

CDeviceInfoDlg::CDeviceInfoDlg(CLinkEngine& link, QWidget* parent)
    : QDialog(parent, Qt::Widget),
      link_(link),
      lampImages(std::make_unique<CImageList>(LoadLampImages())),
      whiteBrush(kWhite),
      headingBrush(kHeadingBk) {
    headingFont.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    headingFont.setPixelSize(16);
    headingFont.setWeight(QFont::DemiBold);

    // Creation has to come first, because the later steps look controls up by id or type.
    // ApplyColours also depends on the read-only flags that CreateIdentitySection sets.
    CreateControls();
    ApplyColours();
    ReloadTexts();
    // Until UpdateRunData has set measured, this ends with the lamps grey, whatever the state's
    // initial bits say.
    ShowRunData();
    ControlById(this, IDC_SET_SERIAL)->setVisible(factoryMode != 0);
    SwallowEscapeAndEnter(this);
}

// Defined here, where CImageList is a complete type, as the unique_ptr needs for deleting it.
CDeviceInfoDlg::~CDeviceInfoDlg() = default;

void CDeviceInfoDlg::CreateControls() {
    DialogLayout layout(this, 8);
    layout.SizeDialog(600, 334);
    // Untitled group boxes: etched frames, placed first so everything else sits above.
    const int frames[][4] = {{15, 9, 424, 81}, {15, 102, 556, 52}, {15, 166, 556, 50}};
    for (const auto& f : frames) {
        auto* frame = layout.Place(new QFrame, 0, f[0], f[1], f[2], f[3]);
        frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    }

    // The bitmap is loaded for the screen's pixel ratio at creation and is not reloaded if that
    // ratio changes later.
    const QPixmap bullet = LoadBulletBitmap(devicePixelRatioF());
    const int bulletPlaces[][4] = {{1081, 0, 0, 15},
                                   {1095, 0, 95, 10},
                                   {1094, 0, 160, 15},
                                   {1097, 0, 223, 15},
                                   {1096, 0, 312, 15}};
    for (const auto& b : bulletPlaces) {
        auto* label = layout.Place(new QLabel, b[0], b[1], b[2], b[3], 13);
        label->setPixmap(bullet);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    const auto heading = [&](int id, const char* text, int x, int y, int w) {
        auto* label = layout.Place(new QLabel(QString::fromUtf8(text)), id, x, y, w, 13);
        label->setFont(headingFont);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    heading(1074, "设备信息", 15, 0, 424);
    heading(1173, "工作数据", 15, 94, 556);
    heading(1174, "工作状态", 15, 158, 556);
    heading(1175, "告警状态", 15, 221, 556);
    heading(1048, "模拟测试：", 14, 312, 59);

    // Each section makes its own DialogLayout on this same dialog; SizeDialog is called just once,
    // above.
    CreateIdentitySection();
    CreateWorkDataSection();
    CreateLampSections();
    CreateSimulationRow();
}

void CDeviceInfoDlg::CreateIdentitySection() {
    DialogLayout layout(this, 8);
    const auto label = [&](int id, const char* text, int x, int y, int w) {
        layout.Place(new QLabel(QString::fromUtf8(text)), id, x, y, w, 13);
    };
    const auto edit = [&](int id, int x, int y, int w, bool readOnly) {
        auto* e = layout.Place(new QLineEdit(this), id, x, y, w, 13);
        e->setReadOnly(readOnly);
        return e;
    };
    // Read once, at creation: a later change of eepromButtonEnabled does not unlock the device
    // name and hardware version. The serial number stays editable either way.
    const bool identityLocked = eepromButtonEnabled == 0;
    label(1072, "厂商名称：", 22, 22, 69);
    edit(IDC_MANUFACTURER, 94, 22, 101, true);
    label(1076, "软件名称：", 203, 22, 69);
    edit(IDC_SOFTWARE_NAME, 277, 22, 52, true);
    label(1083, "软件版本：", 335, 22, 47);
    edit(IDC_SOFTWARE_VERSION, 383, 22, 33, true);
    label(1080, "序列号：", 22, 45, 69);
    // The limit is for typing only: the unit's own serial number may be longer.
    LimitTypedLength(edit(IDC_SERIAL_NUMBER, 94, 45, 100, false), kSerialTypedMax);
    label(1078, "采集器名称：", 203, 45, 69);
    edit(IDC_DEVICE_NAME, 276, 45, 51, identityLocked);
    label(1092, "硬件版本：", 335, 45, 47);
    edit(IDC_HARDWARE_VERSION, 383, 45, 33, identityLocked);
    label(1082, "设备号：", 22, 68, 69);
    deviceNumberList = layout.Place(new QComboBox(this), IDC_DEVICE_NUMBER, 94, 69, 69, 69);
    deviceNumberList->setMaxVisibleItems(8);

    const auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* b = layout.Place(new QPushButton(QString::fromUtf8(text)), id, x, y, w, h);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one.
        b->setAutoDefault(false);
        return b;
    };
    connect(button(IDC_CHANGE_NUMBER, "修改", 191, 68, 43, 13), &QPushButton::clicked, this,
            &CDeviceInfoDlg::OnChangeDeviceNumber);
    connect(button(IDC_SET_SERIAL, "序列号设置", 277, 65, 72, 16), &QPushButton::clicked, this,
            &CDeviceInfoDlg::OnSetSerialNumber);
    connect(button(IDC_POWER, "开机", 460, 19, 61, 16), &QPushButton::clicked, this,
            &CDeviceInfoDlg::OnPower);
    button(IDC_SKIP_SELF_TEST, "跳过自检", 460, 42, 61, 16)->hide();
    connect(button(IDC_FACTORY_RESET, "恢复出厂", 460, 65, 61, 16), &QPushButton::clicked, this,
            &CDeviceInfoDlg::OnFactoryReset);
}

void CDeviceInfoDlg::CreateWorkDataSection() {
    DialogLayout layout(this, 8);
    for (const ValueRow& row : kValueRows) {
        layout.Place(new QLabel(QString::fromUtf8(row.labelText)), row.labelId, row.labelX, row.y,
                     row.labelWidth, 13);
        // Starts empty; ShowRunData finds the label by its id and fills it in.
        auto* value = layout.Place(new QLabel, row.valueId, row.valueX, row.y, 40, 13);
        value->setAlignment(Qt::AlignCenter);
        layout.Place(new QLabel(QString::fromUtf8(row.unitText)), row.unitId, row.unitX, row.y,
                     row.unitWidth, 13);
    }
}

void CDeviceInfoDlg::CreateLampSections() {
    DialogLayout layout(this, 8);
    const auto place = [&](const LampPlace& p) {
        auto* lamp = layout.Place(new CImageStatic, p.id, p.x, p.y, 103, 13);
        lamp->setText(QString::fromUtf8(p.text));
        // The lamps receive a plain pointer to the one list that the page owns, so lampImages must
        // be set before any lamp is created and must not be replaced afterwards.
        lamp->SetImageList(lampImages.get());
        lamp->SetImage(LAMP_GREY);
    };
    for (const LampPlace& p : kStatusLampPlaces) place(p);
    for (const LampPlace& p : kAlarmLampPlaces) place(p);
}

void CDeviceInfoDlg::CreateSimulationRow() {
    DialogLayout layout(this, 8);
    const auto label = [&](int id, const char* text, int x, int w, Qt::Alignment align) {
        auto* l = layout.Place(new QLabel(QString::fromUtf8(text)), id, x, 312, w, 13);
        l->setAlignment(align | Qt::AlignVCenter);
    };
    label(1037, "剩余时间：", 74, 56, Qt::AlignLeft);
    layout.Place(new QLineEdit(this), IDC_REMAINING_TIME, 136, 312, 42, 13);
    label(1038, "实际温度：", 188, 58, Qt::AlignLeft);
    // Stays blank until a reading reports a running simulation, since ShowRunData writes it in
    // that case only.
    label(IDC_ACTUAL_TEMP, "", 254, 31, Qt::AlignHCenter);
    label(1155, kDegreeLabel, 287, 13, Qt::AlignLeft);
    label(1039, "模拟温度：", 316, 58, Qt::AlignLeft);
    layout.Place(new QLineEdit(this), IDC_SIMULATED_TEMP, 378, 312, 31, 13);
    label(1156, kDegreeLabel, 411, 13, Qt::AlignLeft);

    auto* set =
        layout.Place(new QPushButton(QStringLiteral("设置")), IDC_SET_SIMULATED, 446, 305, 43, 20);
    auto* start = layout.Place(new QPushButton(QStringLiteral("启动")), IDC_START_SIMULATION, 504,
                               305, 39, 20);
    for (QPushButton* b : {set, start}) b->setAutoDefault(false);
    connect(set, &QPushButton::clicked, this, &CDeviceInfoDlg::OnSetSimulatedTemperature);
    connect(start, &QPushButton::clicked, this, &CDeviceInfoDlg::OnStartSimulation);
}

void CDeviceInfoDlg::ApplyColours() {
    QPalette page = palette();
    page.setBrush(QPalette::Window, whiteBrush);
    setPalette(page);
    setAutoFillBackground(true);

    // The lamps are a kind of QLabel, so the search finds them among the plain labels and the cast
    // picks them out.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (auto* lamp = qobject_cast<CImageStatic*>(label)) lamp->SetBkColor(kWhite);
    }
    for (int id : kHeadings) SetStaticColours(ControlById(this, id), headingBrush, kHeadingText);
    // Read-only edits are drawn like labels; editable ones keep the system colours.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (!edit->isReadOnly()) continue;
        QPalette colours = edit->palette();
        colours.setBrush(QPalette::Base, whiteBrush);
        edit->setPalette(colours);
    }
}

// Status lamp names and the captions of the power and start buttons depend on the readings, so
// they are not touched here; they take a new language at the next ShowRunData. Calling this also
// puts the device number selection back to 01.
void CDeviceInfoDlg::ReloadTexts() {
    for (const KeyedControl& c : kFixedTexts) ApplyItemText(this, c.id, c.key);
    for (const KeyedControl& c : kUnitTexts) ApplyItemText(this, c.id, c.key);
    FillDeviceNumbers();
    NameControls(this);
}

// Entry i stands for number i + 1, written with two digits ("01" at index 0). OnChangeDeviceNumber
// relies on this when it adds 1 to the index, so the list must stay gapless and in order.
// Selecting index 0 also makes sure that there is a current entry.
void CDeviceInfoDlg::FillDeviceNumbers() {
    deviceNumberList->clear();
    for (int n = 1; n <= DEVICE_NUMBER_MAX; ++n)
        deviceNumberList->addItem(QString::asprintf("%.2d", n));
    deviceNumberList->setCurrentIndex(0);
}

QLineEdit* CDeviceInfoDlg::Edit(int id) {
    return ControlById<QLineEdit>(this, id);
}

// Sets colour and word together, so the state can be told without relying on the colour.
void CDeviceInfoDlg::SetLamp(int id, int image, const char* stateKey) {
    ControlById<CImageStatic>(this, id)->SetState(image, LookupString(stateKey));
}

void CDeviceInfoDlg::UpdateRunData() {
    // Set before the test for a hidden page, so that the catch-up in event() shows real lamp
    // states and not the unmeasured grey.
    measured = true;
    // A page put behind another is brought up to date when it is shown: some fifty
    // controls and their language texts per poll that nobody sees.
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        // Reached only after an explicit show or hide. isHidden is also true for a page that has
        // never been shown, and that one is still filled at once.
        runDataStale = true;
        return;
    }
    // Whatever was postponed is covered by this update, so the next Show event need not repeat it.
    runDataStale = false;
    ShowRunData();
}

// Draws everything from one snapshot, so the values on the page belong together even if the link
// decodes a new answer meanwhile.
void CDeviceInfoDlg::ShowRunData() {
    const RunData d = TakeRunData(link_);
    const auto setText = [this](int id, const QString& text) {
        ControlById<QLabel>(this, id)->setText(text);
    };
    setText(1059, Hundredths(d.returnAirTemp));
    setText(1064, Hundredths(d.hotSideTemp));
    setText(1063, Hundredths(d.supplyVoltage));
    setText(1065, Hundredths(d.tecCurrent));
    setText(1068, QString::number(d.outerFanSpeed));
    setText(1067, QString::number(d.innerFanSpeed));
    // In tenths, unlike the values above: 455 is shown as 45.5.
    setText(1071, QString::asprintf("%.1f", d.tecPercent / 10.0));

    // With alarmBits 0x0005, bits 0 and 2 turn lamps 1023 and 1091 red and the other ten green.
    // Bits above 11 have no lamp and are ignored.
    for (int bit = 0; bit < static_cast<int>(std::size(kAlarmLamps)); ++bit) {
        const bool alarm = ((d.alarmBits >> bit) & 1u) != 0;
        SetLamp(kAlarmLamps[bit], alarm ? LAMP_RED : LAMP_GREEN, alarm ? kAlarmWord : kNormalWord);
    }

    for (const StatusLamp& lamp : kStatusLamps) {
        const bool set = (d.statusBits & lamp.bit) != 0;
        ApplyItemText(this, lamp.id, set ? lamp.setKey : lamp.clearKey);
        // The word follows the bit and not the colour: a yellow lamp whose bit is set still reads
        // as on.
        SetLamp(lamp.id, set ? lamp.setImage : lamp.clearImage, set ? kOnWord : kOffWord);
    }
    // The TEC switch alone says little: the sign of the drive tells cooling from heating.
    if ((d.statusBits & ST_TEC) != 0 && d.tecPercent > 0) {
        ApplyItemText(this, 1025, "IDC_STATIC_I31c");
        SetLamp(1025, LAMP_YELLOW, kOnWord);
    } else if ((d.statusBits & ST_TEC) != 0 && d.tecPercent < 0) {
        ApplyItemText(this, 1025, "IDC_STATIC_I31b");
        SetLamp(1025, LAMP_GREEN, kOnWord);
    } else {
        // Also taken when ST_TEC is set but the drive is exactly 0, so an idle TEC looks the same
        // as one switched off.
        ApplyItemText(this, 1025, "IDC_STATIC_I31a");
        SetLamp(1025, LAMP_GREY, kOffWord);
    }
    // This bit is inverted against the others: set means off. The lamp and the caption of the
    // power button both follow it, and OnPower tests the same bit to choose its command.
    const bool systemOff = (d.statusBits & ST_SYSTEM_OFF) != 0;
    ApplyItemText(this, 1058, systemOff ? "IDC_STATIC_I30b" : "IDC_STATIC_I30a");
    SetLamp(1058, systemOff ? LAMP_GREY : LAMP_GREEN, systemOff ? kOffWord : kOnWord);
    ApplyItemText(this, IDC_POWER, systemOff ? "IDC_BUTTON_I5a" : "IDC_BUTTON_I5b");

    // Without a running simulation only the button caption changes. The remaining time and actual
    // temperature keep their last text, and whatever the user typed in the time field is not
    // overwritten.
    if (d.simulationActive == 1) {
        setText(IDC_ACTUAL_TEMP, Hundredths(d.actualTemp));
        // The remaining time is split by 60: 125 becomes "02:05". The first part simply grows
        // beyond two digits, so 6000 becomes "100:00".
        Edit(IDC_REMAINING_TIME)
            ->setText(QString::asprintf("%.2d:%.2d", d.simulationRemaining / 60,
                                        d.simulationRemaining % 60));
        ApplyItemText(this, IDC_START_SIMULATION, "IDC_BUTTON_I7b");
    } else {
        ApplyItemText(this, IDC_START_SIMULATION, "IDC_BUTTON_I7a");
    }
    // Has to come last, because it overrides the lamp colours and words set above. The number
    // labels keep the values from the snapshot.
    if (!measured) ShowUnmeasuredLamps();
}

// Walks the place tables instead of the bit tables so that all nineteen lamps are reached, 1025
// and 1058 included. Only the state changes; the lamp names stay.
void CDeviceInfoDlg::ShowUnmeasuredLamps() {
    const QString unmeasured = LookupString(kUnmeasuredWord);
    for (const LampPlace& p : kStatusLampPlaces)
        ControlById<CImageStatic>(this, p.id)->SetState(LAMP_GREY, unmeasured);
    for (const LampPlace& p : kAlarmLampPlaces)
        ControlById<CImageStatic>(this, p.id)->SetState(LAMP_GREY, unmeasured);
}

void CDeviceInfoDlg::UpdateIdentity() {
    // Held while the edits are filled. The mutex is not recursive, so a slot that runs on a text
    // change here must not take stateLock again.
    std::lock_guard<std::mutex> lock(link_.stateLock);
    Edit(IDC_MANUFACTURER)->setText(FieldText(link_.deviceState.manufacturerName));
    Edit(IDC_SOFTWARE_NAME)->setText(FieldText(link_.deviceState.softwareName));
    Edit(IDC_DEVICE_NAME)->setText(FieldText(link_.deviceState.deviceName));
    SetProgramText(Edit(IDC_SERIAL_NUMBER), FieldText(link_.deviceState.serialNumber));
    Edit(IDC_SOFTWARE_VERSION)->setText(VersionText(link_.deviceState.softwareVersion));
    Edit(IDC_HARDWARE_VERSION)->setText(VersionText(link_.deviceState.hardwareVersion));
}

// Writes to the shared state without locking, so the caller has to hold stateLock. The texts are
// limited by their fields, each keeping one byte for the NUL, and the version goes through
// ParseHardwareVersion.
void CDeviceInfoDlg::StoreIdentityEdits() {
    CopyText(link_.deviceState.deviceName, Edit(IDC_DEVICE_NAME)->text(),
             sizeof link_.deviceState.deviceName - 1);
    CopyText(link_.deviceState.serialNumber, Edit(IDC_SERIAL_NUMBER)->text(),
             sizeof link_.deviceState.serialNumber - 1);
    link_.deviceState.hardwareVersion = ParseHardwareVersion(Edit(IDC_HARDWARE_VERSION)->text());
}

void CDeviceInfoDlg::Queue(const std::uint16_t* codes, const ListArguments& arguments) {
    // Queued before the wake-up, so that the worker finds the list when it looks. Callers have
    // already released stateLock at this point.
    link_.EnqueueOneShot(codes, TargetOf(this), LIST_DEVICE_CMD, &arguments);
    link_.WakeWorker();
}

// Tells the user about a refusal itself, so a caller only has to return on false.
bool CDeviceInfoDlg::CheckEngineer() {
    if (engineerMode != 0) return true;
    ShowKeyedMessage("WARING", this, "IDD_PUBLIC_a", MB_ICONWARNING);
    return false;
}

// Each command sends the values chosen at its click, whatever a running read decodes
// into DeviceState meanwhile; DeviceState keeps them too for the EEPROM image.
void CDeviceInfoDlg::OnChangeDeviceNumber() {
    ListArguments arguments{};
    {
        std::lock_guard<std::mutex> lock(link_.stateLock);
        link_.deviceState.newDeviceAddress =
            static_cast<std::uint8_t>(deviceNumberList->currentIndex() + 1);
        // Copied after the new address is stored, so the arguments carry it; the other handlers
        // that change a value keep the same order.
        arguments.values = link_.deviceState;
    }
    arguments.bytes[0] = CODE_DEVICE_ADDRESS;
    Queue(kChangeNumberList, arguments);
}

// Toggles according to the last decoded status, not the last click: a second click before a new
// reading arrives sends the same command again.
void CDeviceInfoDlg::OnPower() {
    ListArguments arguments{};
    {
        std::lock_guard<std::mutex> lock(link_.stateLock);
        arguments.values = link_.deviceState;
    }
    arguments.bytes[0] =
        (arguments.values.statusBits & ST_SYSTEM_OFF) != 0 ? ARG_POWER_ON : ARG_POWER_OFF;
    Queue(kPowerList, arguments);
}

void CDeviceInfoDlg::OnStartSimulation() {
    // Converted before the lock is taken. The scale of 100 matches the other temperatures, so 25.5
    // stands for 2550.
    const std::int16_t temperature =
        DecimalToFixed(Edit(IDC_SIMULATED_TEMP)->text().toStdString(), 100);
    ListArguments arguments{};
    {
        std::lock_guard<std::mutex> lock(link_.stateLock);
        link_.deviceState.simulatedTemperature = temperature;
        arguments.values = link_.deviceState;
    }
    // The typed temperature goes along in both cases, when stopping as well as when starting.
    arguments.bytes[0] = arguments.values.simulationActive != 0 ? ARG_STOP_TEST : ARG_START_TEST;
    arguments.bytes[1] = CODE_SIMULATED_TEMP;
    Queue(kStartSimulationList, arguments);
}

void CDeviceInfoDlg::OnSetSimulatedTemperature() {
    const std::int16_t temperature =
        DecimalToFixed(Edit(IDC_SIMULATED_TEMP)->text().toStdString(), 100);
    ListArguments arguments{};
    {
        std::lock_guard<std::mutex> lock(link_.stateLock);
        // The new temperature applies only to a running simulation. Otherwise the click has no
        // effect: nothing is stored, nothing is queued, and the lock is released by the return.
        if (link_.deviceState.simulationActive != 1) return;
        link_.deviceState.simulatedTemperature = temperature;
        arguments.values = link_.deviceState;
    }
    arguments.bytes[0] = CODE_SIMULATED_TEMP;
    Queue(kSetSimulatedList, arguments);
}

void CDeviceInfoDlg::OnFactoryReset() {
    if (!CheckEngineer()) return;
    const std::string code = FactoryResetCode();
    ListArguments arguments{};
    {
        std::lock_guard<std::mutex> lock(link_.stateLock);
        // A code longer than the field is cut to leave the last byte for the NUL written below.
        const std::size_t n = std::min(code.size(), sizeof link_.deviceState.factoryResetCode - 1);
        std::memcpy(link_.deviceState.factoryResetCode, code.data(), n);
        link_.deviceState.factoryResetCode[n] = '\0';
        arguments.values = link_.deviceState;
    }
    Queue(kFactoryResetList, arguments);
}

void CDeviceInfoDlg::OnSetSerialNumber() {
    if (!CheckEngineer()) return;
    const QString text = Edit(IDC_SERIAL_NUMBER)->text();
    ListArguments arguments{};
    {
        std::lock_guard<std::mutex> lock(link_.stateLock);
        // Two limits apply, the 19 bytes that are sent and the size of the field, and CopyText
        // takes the smaller. They count encoded bytes, whereas the typing limit of 16 is set on
        // the edit.
        CopyText(link_.deviceState.serialNumber, text, kSerialSentMax);
        arguments.values = link_.deviceState;
    }
    Queue(kSerialNumberList, arguments);
}

bool CDeviceInfoDlg::event(QEvent* e) {
    // The type is compared first because the static_cast is valid only for a LinkEvent. Returning
    // true consumes the event, so QDialog does not see it.
    if (e->type() == LinkEvent::EventType()) {
        const auto* link = static_cast<LinkEvent*>(e);
        // Progress stays here; outcomes go on to the main window unchanged.
        if (link->lParam == OUTCOME_LPARAM) emit LinkOutcome(link->wParam, link->lParam);
        return true;
    }
    // Brings a postponed page up to date as it appears, then lets QDialog handle the Show event as
    // usual.
    if (e->type() == QEvent::Show && runDataStale) {
        runDataStale = false;
        ShowRunData();
    }
    return QDialog::event(e);
}

void CDeviceInfoDlg::keyPressEvent(QKeyEvent* e) {
    // A page must not close or press a button on Escape or Enter.
    if (IsEscapeOrEnter(e)) {
        // Accepting the event also keeps it from travelling on to the parent widget.
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
