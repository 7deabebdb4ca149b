/*
 * Shows the unit's parameters for editing and turns the page into an ordered list of write codes.
 * The tables at the top tie controls to texts, positions, number formats, DeviceState fields and
 * write conditions, and the methods walk them. A read is queued, reports through event, and its
 * success refills the page from DeviceState. Switch changes go to DeviceState at once and are also
 * remembered, while typed numbers stay in their edits until OnWrite collects both. DeviceState is
 * shared with the link engine under stateLock; the slots and UpdateParameters take that lock, and
 * the helpers they call rely on it being held.
 */
#include "pages/ParamDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <mutex>
#include <type_traits>

#include "controls/ImageList.h"
#include "controls/TextProgressCtrl.h"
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

namespace {

constexpr QColor kWhite{255, 255, 255};
constexpr QColor kHeadingBk{192, 192, 255};       // light blue
constexpr QColor kOuterCaptionBk{249, 197, 14};   // yellow-orange
constexpr QColor kInnerCaptionBk{171, 196, 223};  // greyish blue
constexpr QColor kNavy{0, 0, 128};

// Template text; the language file's unit key replaces it.
constexpr const char* kDegree = "°C";
constexpr const char* kDegreeKey = "IDC_STATIC_UNIT_C";

// Template size, in dialog units of the 8-point dialog font.
constexpr int kPageWidth = 614;
constexpr int kPageHeight = 347;

// The closing 0 ends the command list, as it does in writeCommands.
constexpr std::uint16_t kReadList[] = {0x6047, 0};
constexpr std::uint16_t kSetParameter = 0x6049;
// List id in the upper half, outcome in the low 16 bits: the form in which event receives the
// outcome in wParam.
constexpr std::uintptr_t kReadDone =
    (static_cast<std::uintptr_t>(LIST_PARAM_READ) << 16) | OUTCOME_DONE;

struct KeyedControl {
    int id;
    const char* key;
};

constexpr KeyedControl kFixedTexts[] = {
    {IDC_P_READ, "IDC_BUTTON_P1"},
    {IDC_P_WRITE, "IDC_BUTTON_P2"},
    {IDC_P_ONOFF_MODE, "IDC_RADIO_P1"},
    {IDC_P_PID_MODE, "IDC_RADIO_P2"},
    {IDC_P_COOLING, "IDC_CHECK_P1"},
    {IDC_P_HEATING, "IDC_CHECK_P2"},
    {IDC_P_INNER_FAN_ALARM, "IDC_CHECK_P3"},
    {IDC_P_OUTER_FAN_ALARM, "IDC_CHECK_P4"},
    {IDC_P_HIGH_TEMP_ALARM, "IDC_CHECK_P5"},
    {IDC_P_LOW_TEMP_ALARM, "IDC_CHECK_P6"},
    {IDC_P_TEC_ALARM, "IDC_CHECK_P7"},
    {IDC_P_THERMAL_PROTECT, "IDC_CHECK_P8"},
    {1172, "IDC_STATIC_P2"},
    {1173, "IDC_STATIC_P4"},
    {1174, "IDC_STATIC_P6"},
    {1177, "IDC_STATIC_P8"},
    {1182, "IDC_STATIC_P9"},
    {1183, "IDC_STATIC_P10"},
    {1013, "IDC_STATIC_P21"},
    {1012, "IDC_STATIC_P22"},
    {1014, "IDC_STATIC_P23"},
    {1178, "IDC_STATIC_P24"},
    {1139, "IDC_STATIC_P25"},
    {1140, "IDC_STATIC_P26"},
    {1127, "IDC_STATIC_P27"},
    {1128, "IDC_STATIC_P28"},
    {1133, "IDC_STATIC_P29"},
    {1134, "IDC_STATIC_P30"},
    {1145, "IDC_STATIC_P31"},
    {1153, "IDC_STATIC_P32"},
    {1146, "IDC_STATIC_P33"},
    {1154, "IDC_STATIC_P34"},
    {1159, "IDC_STATIC_P35"},
    {1169, "IDC_STATIC_P36"},
    {1049, "IDC_STATIC_P37"},
    {1050, "IDC_STATIC_P38"},
    {1055, "IDC_STATIC_P39"},
    {1056, "IDC_STATIC_P40"},
    {1051, "IDC_STATIC_P41"},
    {1052, "IDC_STATIC_P42"},
    {1059, "IDC_STATIC_P43"},
    {1060, "IDC_STATIC_P44"},
    {1162, "IDC_STATIC_P45"},
    {1165, "IDC_STATIC_P46"},
};

// The read progress bar stands alone beside the page.
constexpr AccessibleKey kUnlabelled[] = {{IDC_P_READ_PROGRESS, "IDC_STATIC_P47"}};

constexpr int kHeadings[] = {1172, 1173, 1174, 1177};
constexpr int kOuterCaption = 1182;
constexpr int kInnerCaption = 1183;

// Label, edit and unit label of one parameter, as placed on the template.
struct EditRow {
    int labelId;
    const char* labelText;
    int labelX;
    int editId;
    int editX;
    int unitId;
    const char* unitText;
    int unitX;
    int y;
    int editHeight;
};

constexpr EditRow kEditRows[] = {
    {1011, "制冷点：", 21, 1010, 87, 1072, kDegree, 122, 117, 13},
    {1013, "灵敏度：", 151, 1009, 218, 1016, kDegree, 252, 117, 13},
    {1127, "应急开启点：", 286, 1123, 355, 1125, kDegree, 389, 117, 13},
    {1133, "排氢间隔：", 407, 1130, 484, 1131, "min", 518, 117, 13},
    {1012, "制热点：", 21, 1007, 87, 1018, kDegree, 122, 137, 13},
    {1014, "灵敏度：", 151, 1008, 218, 1017, kDegree, 252, 137, 13},
    {1128, "应急关闭点：", 286, 1124, 355, 1126, kDegree, 389, 137, 13},
    {1134, "排氢工作：", 407, 1129, 484, 1132, "h", 518, 137, 13},
    {1178, "切换时间：", 21, 1148, 87, 1167, "min", 122, 157, 13},
    {1162, "回风温度修正：", 286, 1160, 355, 1161, kDegree, 389, 157, 13},
    {1165, "热保护温度修正：", 407, 1163, 484, 1164, kDegree, 518, 157, 13},
    {1139, "高温报警：", 21, 1135, 87, 1137, kDegree, 122, 202, 13},
    {1145, "过压保护：", 151, 1141, 218, 1143, "V", 252, 202, 13},
    {1146, "欠压保护：", 286, 1142, 355, 1144, "V", 389, 202, 13},
    {1159, "过流保护：", 407, 1157, 484, 1166, "A", 518, 202, 13},
    {1140, "低温报警：", 21, 1136, 87, 1138, kDegree, 122, 223, 13},
    {1153, "过压保护释放：", 151, 1151, 218, 1150, "V", 252, 223, 13},
    {1154, "欠压保护释放：", 286, 1152, 355, 1158, "V", 389, 223, 13},
    {1169, "高温热保护：", 407, 1147, 484, 1149, kDegree, 518, 223, 13},
    {1049, "高速功效", 21, 1171, 87, 1080, "%", 127, 287, 12},
    {1050, "高速温度", 21, 1170, 87, 1155, kDegree, 127, 308, 12},
    {1055, "低速功效", 151, 1181, 218, 1081, "%", 256, 287, 12},
    {1056, "低速温度", 151, 1168, 218, 1156, kDegree, 256, 308, 12},
    {1051, "全速功效", 325, 1175, 393, 1076, "%", 427, 287, 12},
    {1052, "中速功效", 325, 1176, 393, 1077, "%", 427, 308, 12},
};

// Controls that only on/off mode shows: both sensitivities and the heating point.
constexpr int kOnOffOnly[] = {1009, 1007, 1008, 1013, 1012, 1014, 1016, 1018, 1017};
// Shown in either mode, but only while cooling and heating are both on.
constexpr int kSwitchTimeRow[] = {1178, IDC_P_SWITCH_TIME, 1167};
// Enabled only while factoryMode is nonzero. The edits here match the When::Factory steps that
// have an edit, so a value that cannot be typed is not written either; keep the two tables in
// step.
constexpr int kFactoryControls[] = {IDC_P_ONOFF_MODE,
                                    IDC_P_PID_MODE,
                                    IDC_P_INNER_POLES,
                                    IDC_P_OUTER_POLES,
                                    IDC_P_THERMAL_PROTECT,
                                    1141,
                                    1151,
                                    1142,
                                    1152,
                                    1157,
                                    1147,
                                    1160,
                                    1163};

// The alarm enables and the edits each one governs.
struct AlarmEnable {
    int checkId;
    std::uint16_t flag;
    // Unused places are 0 and are skipped, so a switch that governs no edit has an empty list.
    int edits[4];
};

constexpr AlarmEnable kAlarmEnables[] = {
    {IDC_P_INNER_FAN_ALARM, PF_INNER_FAN_ALARM, {1175, 1176}},
    {IDC_P_OUTER_FAN_ALARM, PF_OUTER_FAN_ALARM, {1171, 1170, 1181, 1168}},
    {IDC_P_HIGH_TEMP_ALARM, PF_HIGH_TEMP_ALARM, {1135}},
    {IDC_P_LOW_TEMP_ALARM, PF_LOW_TEMP_ALARM, {1136}},
    {IDC_P_TEC_ALARM, PF_TEC_ALARM, {}},
    {IDC_P_THERMAL_PROTECT, PF_THERMAL_PROTECT, {}},
};

// How a parameter is shown in its edit and read back from it.
enum class Format {
    Hundredths,      // "%.2f" of value/100, stored as the exact decimal x 100
    Tenths,          // corrections: "%.1f" of value/100, stored x 100
    Percent,         // whole percent of 0.01 % units, stored as text-to-integer x 100
    ByteMinutes,     // "%d", text-to-integer, low 8 bits
    Minutes,         // "%d", text-to-integer
    HoursOfMinutes,  // "%.1f" of value/60 in single precision, stored as the exact decimal x 60
};

// Keeps the low 16 bits: 70000 becomes 4464. Taking an unsigned argument lets callers multiply a
// saturated LeadingInteger without signed overflow.
std::uint16_t Low16(unsigned long value) {
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

QString Show(Format format, int value) {
    switch (format) {
        case Format::Hundredths:
            return Hundredths(value);
        case Format::Tenths:
            return QString::asprintf("%.1f", value / 100.0);
        // Integer division drops the part below one percent: 4550 shows as 45.
        case Format::Percent:
            return QString::number(value / 100);
        case Format::ByteMinutes:
        case Format::Minutes:
            return QString::number(value);
        case Format::HoursOfMinutes:
            // 90 minutes show as "1.5", which Store turns back into 90.
            return QString::asprintf("%.1f",
                                     static_cast<double>(static_cast<float>(value) / 60.0f));
    }
    return {};
}

// The stored value before it is cut to the field's width.
int Store(Format format, const QString& text) {
    switch (format) {
        case Format::Hundredths:
        case Format::Tenths:
            return DecimalToFixed(text.toStdString(), 100);
        case Format::Percent:
            // "45" gives 4500. "-1" wraps to 65436, which SetField cuts to -100 where the field is
            // a signed 16-bit one.
            return Low16(static_cast<unsigned long>(LeadingInteger(text)) * 100u);
        case Format::ByteMinutes:
            // "300" keeps only its low byte and becomes 44.
            return static_cast<int>(static_cast<unsigned long>(LeadingInteger(text)) & 0xFFu);
        case Format::Minutes:
            return Low16(static_cast<unsigned long>(LeadingInteger(text)));
        case Format::HoursOfMinutes:
            return DecimalToFixed(text.toStdString(), 60);
    }
    return 0;
}

// One DeviceState field, read as int and written cut to its own width.
struct FieldAccess {
    int (*get)(const DeviceState&);
    void (*set)(DeviceState&, int);
};

template <auto Member>
int GetField(const DeviceState& s) {
    return s.*Member;
}

template <auto Member>
void SetField(DeviceState& s, int value) {
    using Type = std::remove_cvref_t<decltype(s.*Member)>;
    // The cast to the member's own type decides the sign and the width, so Store need not know the
    // field.
    s.*Member = static_cast<Type>(value);
}

template <auto Member>
constexpr FieldAccess Field{&GetField<Member>, &SetField<Member>};

struct NumericEdit {
    int editId;
    Format format;
    FieldAccess field;
};

// The set point (1010) and the two sensitivities (1009, 1008) depend on the mode and on
// other fields; they are handled apart.
constexpr NumericEdit kNumericEdits[] = {
    {1007, Format::Hundredths, Field<&DeviceState::heatOnPoint>},
    {1148, Format::ByteMinutes, Field<&DeviceState::switchTime>},
    {1123, Format::Hundredths, Field<&DeviceState::emergencyOnPoint>},
    {1124, Format::Hundredths, Field<&DeviceState::emergencyOffPoint>},
    {1130, Format::Minutes, Field<&DeviceState::h2ExhaustInterval>},
    {1129, Format::HoursOfMinutes, Field<&DeviceState::h2ExhaustWork>},
    {1160, Format::Tenths, Field<&DeviceState::returnAirOffset>},
    {1163, Format::Tenths, Field<&DeviceState::protectSensorOffset>},
    {1135, Format::Hundredths, Field<&DeviceState::highTempAlarm>},
    {1136, Format::Hundredths, Field<&DeviceState::lowTempAlarm>},
    {1141, Format::Hundredths, Field<&DeviceState::overVoltage>},
    {1151, Format::Hundredths, Field<&DeviceState::overVoltageRelease>},
    {1142, Format::Hundredths, Field<&DeviceState::underVoltage>},
    {1152, Format::Hundredths, Field<&DeviceState::underVoltageRelease>},
    {1157, Format::Hundredths, Field<&DeviceState::overCurrent>},
    {1147, Format::Hundredths, Field<&DeviceState::overTempProtect>},
    {1171, Format::Percent, Field<&DeviceState::outerFanHighPower>},
    {1170, Format::Hundredths, Field<&DeviceState::outerFanHighTemp>},
    {1181, Format::Percent, Field<&DeviceState::outerFanLowPower>},
    {1168, Format::Hundredths, Field<&DeviceState::outerFanLowTemp>},
    {1175, Format::Percent, Field<&DeviceState::innerFanFullPower>},
    {1176, Format::Percent, Field<&DeviceState::innerFanMidPower>},
};

// Gives null for an id outside the table, among them the set point and both sensitivities, which
// StoreEdit handles before it asks here.
const NumericEdit* FindNumericEdit(int editId) {
    for (const NumericEdit& edit : kNumericEdits) {
        if (edit.editId == editId) return &edit;
    }
    return nullptr;
}

// When a parameter takes part in a write.
enum class When {
    Always,
    Factory,
    Pid,
    OnOffCooling,
    OnOffHeating,
    CoolingAndHeating,
    InnerFanAlarm,
    OuterFanAlarm,
    HighTempAlarm,
    LowTempAlarm
};

// One code of the write list. CollectParameters stores the named edit, if there is one, just
// before it appends the code, so the order of the table is also the order in which fields are
// computed.
struct WriteStep {
    std::uint8_t code;
    int editId;  // 0: a switch, whose value the request builder takes from paramFlags or fanPoles
    When when;
};

// In PARAMETER_WRITE_ORDER (0x8E once for each mode).
constexpr WriteStep kWriteSteps[] = {
    {0x83, 0, When::Always},
    {0x84, 0, When::Always},
    {0x85, 0, When::Always},
    {0x86, 0, When::Always},
    {0x87, 0, When::Always},
    {0x88, 0, When::Always},
    {0x89, 0, When::Always},
    {0x8B, 0, When::Factory},
    {0x81, 0, When::Factory},
    {0x82, 0, When::Factory},
    {0x8C, 1160, When::Factory},
    {0x8D, 1163, When::Factory},
    {0x8A, 0, When::Factory},
    {0x9E, 1147, When::Factory},
    {0x9F, 1141, When::Factory},
    {0xA0, 1151, When::Factory},
    {0xA1, 1142, When::Factory},
    {0xA2, 1152, When::Factory},
    {0xA3, 1157, When::Factory},
    {0x8E, IDC_P_SET_POINT, When::Pid},
    {0x8E, IDC_P_SET_POINT, When::OnOffCooling},
    {0x8F, IDC_P_COOL_SENSITIVITY, When::OnOffCooling},
    {0x90, IDC_P_HEAT_POINT, When::OnOffHeating},
    {0x91, IDC_P_HEAT_SENSITIVITY, When::OnOffHeating},
    {0x80, IDC_P_SWITCH_TIME, When::CoolingAndHeating},
    {0x92, 1176, When::InnerFanAlarm},
    {0x93, 1175, When::InnerFanAlarm},
    {0x94, 1181, When::OuterFanAlarm},
    {0x95, 1171, When::OuterFanAlarm},
    {0x96, 1168, When::OuterFanAlarm},
    {0x97, 1170, When::OuterFanAlarm},
    {0x98, 1123, When::Always},
    {0x99, 1124, When::Always},
    {0x9A, 1129, When::Always},
    {0x9B, 1130, When::Always},
    {0x9C, 1135, When::HighTempAlarm},
    {0x9D, 1136, When::LowTempAlarm},
};

// Walks the steps with next as the index of the first code not yet matched. A step that repeats
// the code just matched is passed over, which admits the second 0x8E; any other mismatch fails.
// The order must also be used up at the end, so a code missing from the table stops the build too.
constexpr bool FollowsWriteOrder() {
    std::size_t next = 0;
    for (const WriteStep& step : kWriteSteps) {
        if (next > 0 && PARAMETER_WRITE_ORDER[next - 1] == step.code) continue;
        // The bound is tested first, so a surplus step returns false without reading past the
        // array.
        if (next == std::size(PARAMETER_WRITE_ORDER) || PARAMETER_WRITE_ORDER[next] != step.code)
            return false;
        ++next;
    }
    return next == std::size(PARAMETER_WRITE_ORDER);
}
static_assert(FollowsWriteOrder(), "the page writes the block in the unit's order");

// Pid and OnOffCooling exclude each other, so the two 0x8E steps never both apply. With on/off
// mode and cooling off, neither does, and the set point is left out of the list.
bool Applies(When when, std::uint16_t flags) {
    const bool pid = (flags & PF_PID_MODE) != 0;
    const bool cooling = (flags & PF_COOLING) != 0;
    const bool heating = (flags & PF_HEATING) != 0;
    switch (when) {
        case When::Always:
            return true;
        case When::Factory:
            return factoryMode != 0;
        case When::Pid:
            return pid;
        case When::OnOffCooling:
            return !pid && cooling;
        case When::OnOffHeating:
            return !pid && heating;
        // The mode plays no part here, matching the visibility of the switch time row.
        case When::CoolingAndHeating:
            return cooling && heating;
        case When::InnerFanAlarm:
            return (flags & PF_INNER_FAN_ALARM) != 0;
        case When::OuterFanAlarm:
            return (flags & PF_OUTER_FAN_ALARM) != 0;
        case When::HighTempAlarm:
            return (flags & PF_HIGH_TEMP_ALARM) != 0;
        case When::LowTempAlarm:
            return (flags & PF_LOW_TEMP_ALARM) != 0;
    }
    return false;
}

// Wraps a sum or difference to the field's 16 bits: 33000 becomes -32536.
std::int16_t Int16(int value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

// The order of the steps matters. Controls must exist before they are entered in the map, and the
// map must be filled before UpdateParameters, which reaches the edits and switches through it.
CParamDlg::CParamDlg(CLinkEngine& link, QWidget* parent)
    : QDialog(parent, Qt::Widget),
      link_(link),
      whiteBrush(kWhite),
      headingBrush(kHeadingBk),
      outerCaptionBrush(kOuterCaptionBk),
      innerCaptionBrush(kInnerCaptionBk) {
    const QStringList arial{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
    headingFont.setFamilies(arial);
    headingFont.setPixelSize(16);
    headingFont.setWeight(QFont::DemiBold);
    captionFont.setFamilies(arial);
    captionFont.setPixelSize(14);
    captionFont.setWeight(QFont::DemiBold);

    CreateControls();
    // Direct children only, so the inner widgets of a combo box stay out. The frames were placed
    // with id 0 and are skipped.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (ControlId(child) != 0) controls.insert(ControlId(child), child);
    }
    ApplyColours();
    for (QComboBox* list : {innerPoleList, outerPoleList}) {
        list->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        // Adding items to an empty list selects the first one; -1 shows no choice until fanPoles
        // supplies one.
        list->setCurrentIndex(-1);
    }
    // The scale is that of the progress numbers event passes on unchanged.
    readProgress->setRange(0, 1000);
    readProgress->setValue(0);
    ReloadTexts();
    UpdateParameters();
    SwallowEscapeAndEnter(this);
}

// Uses the same 8-point font and template size as CreateControls. Change them together, or the
// reported size no longer fits the layout.
QSize CParamDlg::PageSize() {
    return TemplateSizeInPixels(DialogFont(8), kPageWidth, kPageHeight);
}

void CParamDlg::CreateControls() {
    DialogLayout layout(this, 8);
    layout.SizeDialog(kPageWidth, kPageHeight);
    // Frames first, so everything placed later sits above them.
    layout.Place(new QGroupBox, 0, 14, 9, 543, 76);
    layout.Place(new QGroupBox, 0, 14, 101, 543, 72);
    layout.Place(new QGroupBox, 0, 14, 187, 543, 57);
    layout.Place(new QGroupBox, 0, 14, 266, 264, 62);
    layout.Place(new QGroupBox, 0, 299, 266, 176, 62);

    // Loaded for this widget's pixel ratio, so the bullet suits the screen's scaling.
    const QPixmap bullet = LoadBulletBitmap(devicePixelRatioF());
    for (const auto& [id, y] : {std::pair{1093, 2}, {1094, 94}, {1095, 180}, {1096, 252}}) {
        auto* label = layout.Place(new QLabel, id, 0, y, 15, 13);
        label->setPixmap(bullet);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    const auto heading = [&](int id, const char* text, int x, int y, int w, const QFont& font) {
        auto* label = layout.Place(new QLabel(QString::fromUtf8(text)), id, x, y, w, 13);
        label->setFont(font);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    heading(1172, "配置参数", 15, 0, 479, headingFont);
    heading(1173, "工作参数", 15, 92, 543, headingFont);
    heading(1174, "告警参数", 15, 178, 543, headingFont);
    heading(1177, "风扇工作参数", 15, 249, 264, headingFont);
    heading(kOuterCaption, "外风扇工作参数", 14, 266, 264, captionFont);
    heading(kInnerCaption, "内风扇工作参数", 299, 266, 176, captionFont);

    CreateSwitches();
    CreateNumericRows();
    CreateButtons();
}

// The handlers hang on clicked, which setChecked does not emit. That matters because
// UpdateParameters sets the switches while it holds stateLock, and a handler run from there would
// lock the same mutex a second time.
void CParamDlg::CreateSwitches() {
    DialogLayout layout(this, 8);
    const auto radio = [&](int id, const char* text, int y, bool pidMode) {
        auto* button = layout.Place(new QRadioButton(QString::fromUtf8(text)), id, 21, y, 80, 12);
        connect(button, &QRadioButton::clicked, this, [this, pidMode] { OnModeRadio(pidMode); });
    };
    radio(IDC_P_ONOFF_MODE, "通断模式", 26, false);
    radio(IDC_P_PID_MODE, "PID模式", 46, true);

    const auto check = [&](int id, const char* text, int x, int y, int width) {
        return layout.Place(new QCheckBox(QString::fromUtf8(text)), id, x, y, width, 12);
    };
    for (auto* box :
         {check(IDC_P_HEATING, "制热", 111, 26, 50), check(IDC_P_COOLING, "制冷", 111, 46, 50)})
        connect(box, &QCheckBox::clicked, this, &CParamDlg::OnCoolingOrHeating);

    struct Enable {
        int id;
        const char* text;
        int x;
        int y;
        std::uint16_t flag;
    };
    const Enable enables[] = {
        {IDC_P_HIGH_TEMP_ALARM, "高温告警使能", 170, 26, PF_HIGH_TEMP_ALARM},
        {IDC_P_OUTER_FAN_ALARM, "外风扇告警使能", 170, 46, PF_OUTER_FAN_ALARM},
        {IDC_P_TEC_ALARM, "TEC告警使能", 170, 66, PF_TEC_ALARM},
        {IDC_P_LOW_TEMP_ALARM, "低温告警使能", 309, 26, PF_LOW_TEMP_ALARM},
        {IDC_P_INNER_FAN_ALARM, "内风扇告警使能", 309, 45, PF_INNER_FAN_ALARM},
        {IDC_P_THERMAL_PROTECT, "热保护使能", 309, 66, PF_THERMAL_PROTECT},
    };
    for (const Enable& e : enables) {
        QCheckBox* box = check(e.id, e.text, e.x, e.y, 115);
        box->setLayoutDirection(Qt::RightToLeft);  // text left of the box
        // id and flag are captured by value, since the local array is gone when the box is
        // clicked.
        connect(box, &QCheckBox::clicked, this,
                [this, id = e.id, flag = e.flag] { OnFlagCheck(id, flag); });
    }

    layout.Place(new QLabel(QStringLiteral("内风扇极数")), 1059, 445, 26, 67, 12);
    layout.Place(new QLabel(QStringLiteral("外风扇极数")), 1060, 445, 44, 67, 12);
    innerPoleList = layout.Place(new QComboBox(this), IDC_P_INNER_POLES, 518, 26, 31, 60);
    outerPoleList = layout.Place(new QComboBox(this), IDC_P_OUTER_POLES, 518, 44, 31, 60);
    // Only the user's own choice changes fanPoles, never the page's refresh.
    connect(innerPoleList, &QComboBox::activated, this,
            [this] { OnPoleList(IDC_P_INNER_POLES, 0); });
    // The outer fan's code lies in bits 2 and 3 of fanPoles, the inner fan's in bits 0 and 1.
    connect(outerPoleList, &QComboBox::activated, this,
            [this] { OnPoleList(IDC_P_OUTER_POLES, 2); });
}

// No edit gets a change handler: typed text stays in the widget until StoreEdit reads it during a
// write, or a refresh replaces it.
void CParamDlg::CreateNumericRows() {
    DialogLayout layout(this, 8);
    for (const EditRow& row : kEditRows) {
        layout.Place(new QLabel(QString::fromUtf8(row.labelText)), row.labelId, row.labelX, row.y,
                     66, 13);
        layout.Place(new QLineEdit(this), row.editId, row.editX, row.y, 31, row.editHeight);
        auto* unit = layout.Place(new QLabel(QString::fromUtf8(row.unitText)), row.unitId,
                                  row.unitX, row.y, 13, 13);
        unit->setAlignment(Qt::AlignCenter);
    }
}

void CParamDlg::CreateButtons() {
    DialogLayout layout(this, 8);
    auto* read =
        layout.Place(new QPushButton(QStringLiteral("读取")), IDC_P_READ, 521, 271, 36, 20);
    auto* write =
        layout.Place(new QPushButton(QStringLiteral("写入")), IDC_P_WRITE, 521, 303, 36, 20);
    // In a QDialog push buttons are auto-default unless told otherwise, and Enter would then press
    // one.
    for (QPushButton* button : {read, write}) button->setAutoDefault(false);
    connect(read, &QPushButton::clicked, this, &CParamDlg::OnRead);
    connect(write, &QPushButton::clicked, this, &CParamDlg::OnWrite);

    readProgress = layout.Place(new QProgressBar, IDC_P_READ_PROGRESS, 591, 15, 14, 289);
    readProgress->setOrientation(Qt::Vertical);
    readProgress->setTextVisible(false);
}

// The page's palette is set first, because SetStaticColours starts from the palette each label has
// at that moment and replaces only two of its roles.
void CParamDlg::ApplyColours() {
    QPalette page = palette();
    page.setBrush(QPalette::Window, whiteBrush);
    // Disabled edits are static-coloured, like the labels around them.
    page.setBrush(QPalette::Disabled, QPalette::Base, whiteBrush);
    setPalette(page);
    setAutoFillBackground(true);

    for (int id : kHeadings) SetStaticColours(ControlById(this, id), headingBrush, kNavy);
    SetStaticColours(ControlById(this, kOuterCaption), outerCaptionBrush, kNavy);
    SetStaticColours(ControlById(this, kInnerCaption), innerCaptionBrush, kNavy);
}

// Can be called again after a language change, since it replaces texts only and touches no value
// or switch.
void CParamDlg::ReloadTexts() {
    for (const KeyedControl& c : kFixedTexts) ApplyItemText(this, c.id, c.key);
    // This compares pointers, not characters. It holds for rows that name kDegree itself; a row
    // with its own "°C" literal could miss the language file's unit.
    for (const EditRow& row : kEditRows)
        if (row.unitText == kDegree) ApplyItemText(this, row.unitId, kDegreeKey);
    NameControls(this, kUnlabelled);
}

// The page only borrows the bar and does not delete it. OnWrite and event test the pointer, so
// null simply means that no write progress is shown.
void CParamDlg::SetWriteProgressBar(CTextProgressCtrl* bar) {
    writeProgress = bar;
}

// An id that is not in the map gives null, and most callers use the result unchecked. An id added
// to one of the tables therefore needs a control that was placed before the map was filled.
QWidget* CParamDlg::Control(int id) const {
    return controls.value(id);
}

// Also null when the control exists but is not a line edit.
QLineEdit* CParamDlg::Edit(int id) const {
    return qobject_cast<QLineEdit*>(Control(id));
}

bool CParamDlg::IsChecked(int id) const {
    // QAbstractButton covers both the check boxes and the radio buttons.
    return qobject_cast<QAbstractButton*>(Control(id))->isChecked();
}

void CParamDlg::SetChecked(int id, bool checked) {
    qobject_cast<QAbstractButton*>(Control(id))->setChecked(checked);
}

// Brings the mode-dependent controls in line with paramFlags. The caller holds stateLock. After a
// click setSwitches is false, as the buttons already show the user's choice; a refresh passes true
// to set them from the flags.
void CParamDlg::UpdateModeControls(bool setSwitches) {
    const std::uint16_t flags = link_.deviceState.paramFlags;
    const bool cooling = (flags & PF_COOLING) != 0;
    const bool heating = (flags & PF_HEATING) != 0;
    const bool pid = (flags & PF_PID_MODE) != 0;
    if (setSwitches) {
        SetChecked(IDC_P_COOLING, cooling);
        SetChecked(IDC_P_HEATING, heating);
        // Checking one radio of the pair clears the other.
        SetChecked(pid ? IDC_P_PID_MODE : IDC_P_ONOFF_MODE, true);
    }
    ApplyItemText(this, IDC_P_SET_POINT_LABEL, pid ? "IDC_STATIC_P20a" : "IDC_STATIC_P20b");
    // These stay hidden for the whole of PID mode, so their enabled state is only brought up to
    // date in the on/off branch.
    for (int id : kOnOffOnly) Control(id)->setHidden(pid);
    if (pid) {
        Edit(IDC_P_SET_POINT)->setEnabled(true);
        // One edit serves two fields, so a change of mode must refill it. With pidSetPoint 500 and
        // coolOnPoint 1000 it shows "5.00" here and "10.00" in on/off mode.
        Edit(IDC_P_SET_POINT)->setText(Hundredths(link_.deviceState.pidSetPoint));
    } else {
        Edit(IDC_P_SET_POINT)->setEnabled(cooling);
        Edit(IDC_P_COOL_SENSITIVITY)->setEnabled(cooling);
        Edit(IDC_P_HEAT_POINT)->setEnabled(heating);
        Edit(IDC_P_HEAT_SENSITIVITY)->setEnabled(heating);
        Edit(IDC_P_SET_POINT)->setText(Hundredths(link_.deviceState.coolOnPoint));
    }
    for (int id : kSwitchTimeRow) Control(id)->setVisible(cooling && heating);
}

// Leaves the text of a disabled edit alone; its value is also left out of the write, because the
// same flag decides the matching write steps.
void CParamDlg::EnableAlarmEdits(std::uint16_t flags) {
    for (const AlarmEnable& enable : kAlarmEnables) {
        for (int id : enable.edits) {
            if (id != 0) Edit(id)->setEnabled((flags & enable.flag) != 0);
        }
    }
}

void CParamDlg::EnableFactoryControls() {
    for (int id : kFactoryControls) Control(id)->setEnabled(factoryMode != 0);
}

// Refills the whole page from DeviceState, replacing whatever was typed. It takes stateLock
// itself, and since std::mutex is not recursive it must not be called with the lock held.
void CParamDlg::UpdateParameters() {
    std::lock_guard<std::mutex> lock(link_.stateLock);
    const DeviceState& s = link_.deviceState;
    // The page now shows the stored values, so earlier clicks are forgotten. With the masks left
    // set, the next write would put those old choices back over what was just read.
    chosenFlagsMask = 0;
    chosenPolesMask = 0;
    UpdateModeControls(true);

    // A code from 1 to 3 selects index 0 to 2, and 0 gives -1, no selection. With fanPoles 9 the
    // inner list gets code 1 and shows "1", and the outer gets code 2 and shows "2".
    innerPoleList->setCurrentIndex((s.fanPoles & 3) - 1);
    outerPoleList->setCurrentIndex(((s.fanPoles >> 2) & 3) - 1);

    for (const AlarmEnable& enable : kAlarmEnables)
        SetChecked(enable.checkId, (s.paramFlags & enable.flag) != 0);
    EnableAlarmEdits(s.paramFlags);

    for (const NumericEdit& edit : kNumericEdits)
        Edit(edit.editId)->setText(Show(edit.format, edit.field.get(s)));
    // The unit keeps two switching points, the page a point and a distance: cooling on at 500 and
    // off at 300 shows "2.00". Heating is subtracted the other way round, because its off point
    // lies above its on point.
    Edit(IDC_P_COOL_SENSITIVITY)->setText(Hundredths(s.coolOnPoint - s.coolOffPoint));
    Edit(IDC_P_HEAT_SENSITIVITY)->setText(Hundredths(s.heatOffPoint - s.heatOnPoint));
    Edit(IDC_P_SET_POINT)
        ->setText(Hundredths((s.paramFlags & PF_PID_MODE) != 0 ? s.pidSetPoint : s.coolOnPoint));

    EnableFactoryControls();
}

// Fills the same index in both arrays, so a code and its command stay paired. The arrays need room
// for every step that can apply plus the closing zero.
void CParamDlg::AppendCode(std::uint8_t code) {
    writeCodes[writeCount] = code;
    writeCommands[writeCount] = kSetParameter;
    ++writeCount;
}

// Moves one edit's text into DeviceState; the caller holds stateLock. An id that is neither a
// special case nor in kNumericEdits changes nothing.
void CParamDlg::StoreEdit(int editId) {
    DeviceState& s = link_.deviceState;
    const QString text = Edit(editId)->text();
    const std::int16_t hundredths = DecimalToFixed(text.toStdString(), 100);
    switch (editId) {
        case IDC_P_SET_POINT:
            ((s.paramFlags & PF_PID_MODE) != 0 ? s.pidSetPoint : s.coolOnPoint) = hundredths;
            return;
        case IDC_P_COOL_SENSITIVITY:  // the cooling point minus the sensitivity
            // Uses the coolOnPoint just stored, so the set point's step must run first. "5.00"
            // with a sensitivity of "2.00" gives 500 - 200 = 300.
            s.coolOffPoint = Int16(s.coolOnPoint - hundredths);
            return;
        case IDC_P_HEAT_SENSITIVITY:  // the heating point plus the sensitivity
            // Likewise depends on heatOnPoint, which the 0x90 step stores before 0x91: 100 + 200
            // gives 300.
            s.heatOffPoint = Int16(s.heatOnPoint + hundredths);
            return;
        default:
            break;
    }
    if (const NumericEdit* edit = FindNumericEdit(editId))
        edit->field.set(s, Store(edit->format, text));
}

// Changes only the bits in mask, both in DeviceState and in the remembered choice. The copy is
// needed because a read still in progress can overwrite paramFlags after the click;
// chosenFlagsMask tells which bits the user has decided since the last refresh.
void CParamDlg::ChooseFlags(std::uint16_t mask, std::uint16_t flags) {
    chosenFlagsMask = static_cast<std::uint16_t>(chosenFlagsMask | mask);
    chosenFlags = static_cast<std::uint16_t>((chosenFlags & ~mask) | (flags & mask));
    link_.deviceState.paramFlags =
        static_cast<std::uint16_t>((link_.deviceState.paramFlags & ~mask) | (flags & mask));
}

// Works as ChooseFlags does, on two-bit codes. With fanPoles 9, choosing code 3 for the inner fan
// (mask 3) gives 8 | 3 = 11 and leaves the outer fan's code 2 as it was.
void CParamDlg::ChoosePoles(std::uint16_t mask, std::uint16_t poles) {
    chosenPolesMask = static_cast<std::uint16_t>(chosenPolesMask | mask);
    chosenPoles = static_cast<std::uint16_t>((chosenPoles & ~mask) | (poles & mask));
    link_.deviceState.fanPoles =
        static_cast<std::uint16_t>((link_.deviceState.fanPoles & ~mask) | (poles & mask));
}

// Passing the remembered values back leaves them unchanged and sets their bits in DeviceState
// again. An empty mask changes nothing.
void CParamDlg::StoreChosenSwitches() {
    ChooseFlags(chosenFlagsMask, chosenFlags);
    ChoosePoles(chosenPolesMask, chosenPoles);
}

// Builds the write list and stores the typed values behind it, with stateLock held by the caller.
// The result counts the codes without the closing zero.
int CParamDlg::CollectParameters() {
    // Must come first: the flags read next decide which steps apply, and they have to be the ones
    // the user chose.
    StoreChosenSwitches();
    const std::uint16_t flags = link_.deviceState.paramFlags;
    writeCount = 0;
    for (const WriteStep& step : kWriteSteps) {
        if (!Applies(step.when, flags)) continue;
        if (step.editId != 0) StoreEdit(step.editId);
        AppendCode(step.code);
    }
    // The arrays are reused, so a shorter list needs its own end mark; otherwise codes from a
    // longer earlier list would follow it.
    writeCodes[writeCount] = 0;
    writeCommands[writeCount] = 0;
    return writeCount;
}

void CParamDlg::OnModeRadio(bool pidMode) {
    std::lock_guard<std::mutex> lock(link_.stateLock);
    ChooseFlags(PF_PID_MODE, pidMode ? PF_PID_MODE : 0);
    // ChooseFlags has already updated paramFlags, which this call reads to show the controls of
    // the new mode.
    UpdateModeControls(false);
}

void CParamDlg::OnCoolingOrHeating() {
    std::lock_guard<std::mutex> lock(link_.stateLock);
    // Both boxes are read afresh, so one slot serves either of them and the two bits are stored
    // together.
    std::uint16_t flags = 0;
    if (IsChecked(IDC_P_COOLING)) flags |= PF_COOLING;
    if (IsChecked(IDC_P_HEATING)) flags |= PF_HEATING;
    ChooseFlags(PF_COOLING | PF_HEATING, flags);
    UpdateModeControls(false);
}

void CParamDlg::OnFlagCheck(int id, std::uint16_t flag) {
    std::lock_guard<std::mutex> lock(link_.stateLock);
    ChooseFlags(flag, IsChecked(id) ? flag : 0);
    EnableAlarmEdits(link_.deviceState.paramFlags);
}

void CParamDlg::OnPoleList(int id, int shift) {
    // The reverse of the mapping in UpdateParameters: index 2 is code 3, and no selection (-1) is
    // code 0. For the outer fan, code 3 becomes 12 under mask 12.
    const int code = (qobject_cast<QComboBox*>(Control(id))->currentIndex() + 1) & 3;
    std::lock_guard<std::mutex> lock(link_.stateLock);
    ChoosePoles(static_cast<std::uint16_t>(3u << shift),
                static_cast<std::uint16_t>(static_cast<unsigned>(code) << shift));
}

// Only queues the request and returns. Progress and outcome come back later through event, and the
// edits keep their text until a successful outcome.
void CParamDlg::OnRead() {
    readProgress->setValue(0);
    link_.EnqueueOneShot(kReadList, TargetOf(this), LIST_PARAM_READ);
    link_.WakeWorker();
}

void CParamDlg::OnWrite() {
    // Tested before anything is collected, so a refused write leaves DeviceState and the edits as
    // they were.
    if (engineerMode == 0) {
        ShowKeyedMessage("WARING", this, "IDD_PUBLIC_a", MB_ICONWARNING);
        return;
    }
    if (writeProgress != nullptr) writeProgress->SetPos(0);
    // The list takes the values as typed now: a read still running when Write is pressed
    // decodes the unit's old ones into DeviceState afterwards.
    ListArguments arguments{};
    {
        // A single lock covers both collecting and copying, so the values in arguments belong to
        // the codes just listed. The block ends the lock before the request is queued.
        std::lock_guard<std::mutex> lock(link_.stateLock);
        CollectParameters();
        arguments.values = link_.deviceState;
    }
    static_assert(PARAM_LIST_SIZE <= MAX_LIST);
    // Copies the whole array; the zero written by CollectParameters marks where the valid codes
    // end.
    std::copy(std::begin(writeCodes), std::end(writeCodes), arguments.bytes);
    link_.EnqueueOneShot(writeCommands, TargetOf(this), LIST_PARAM_WRITE, &arguments);
    link_.WakeWorker();
}

// Receives what the link engine reports. For progress, lParam is the list id and wParam the
// position; for an outcome, lParam is OUTCOME_LPARAM and wParam packs list and result.
bool CParamDlg::event(QEvent* e) {
    if (e->type() != LinkEvent::EventType()) return QDialog::event(e);
    // The cast relies on the type test above.
    const auto* link = static_cast<LinkEvent*>(e);
    switch (link->lParam) {
        case LIST_PARAM_READ:
            readProgress->setValue(static_cast<int>(link->wParam));
            break;
        case LIST_PARAM_WRITE:
            if (writeProgress != nullptr) writeProgress->SetPos(static_cast<int>(link->wParam));
            break;
        case OUTCOME_LPARAM:
            // Only a completed read refills the page; after another outcome the typed values stay.
            // The refresh comes before the signal, so receivers find the page current, and
            // stateLock is free again by then.
            if (link->wParam == kReadDone) UpdateParameters();
            emit LinkOutcome(link->wParam, link->lParam);
            break;
        default:
            break;
    }
    // Link events end here, even with an lParam that no case handles.
    return true;
}

void CParamDlg::keyPressEvent(QKeyEvent* e) {
    // A page must not close or press a button on Escape or Enter.
    if (IsEscapeOrEnter(e)) {
        // An accepted key is not passed on to the parent widget, which might otherwise act on it.
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
