// Parameter page: what it shows from DeviceState, what its switches and edits store,
// which codes a write collects, and what its read and write put on the line of the
// simulated unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controls/TextProgressCtrl.h"
#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "pages/ParamDlg.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"
#include "sim/PtyHost.h"
#include "tests/pages/support/KeyEchoLanguage.h"
#include "tests/pages/support/TemplateRects.h"

namespace {

// Every key the page looks up, each with itself as its text.
constexpr const char* kKeys[] = {
    "IDC_BUTTON_P1",  "IDC_BUTTON_P2",  "IDC_RADIO_P1",   "IDC_RADIO_P2",    "IDC_CHECK_P1",
    "IDC_CHECK_P2",   "IDC_CHECK_P3",   "IDC_CHECK_P4",   "IDC_CHECK_P5",    "IDC_CHECK_P6",
    "IDC_CHECK_P7",   "IDC_CHECK_P8",   "IDC_STATIC_P2",  "IDC_STATIC_P4",   "IDC_STATIC_P6",
    "IDC_STATIC_P8",  "IDC_STATIC_P9",  "IDC_STATIC_P10", "IDC_STATIC_P20a", "IDC_STATIC_P20b",
    "IDC_STATIC_P21", "IDC_STATIC_P22", "IDC_STATIC_P23", "IDC_STATIC_P24",  "IDC_STATIC_P25",
    "IDC_STATIC_P26", "IDC_STATIC_P27", "IDC_STATIC_P28", "IDC_STATIC_P29",  "IDC_STATIC_P30",
    "IDC_STATIC_P31", "IDC_STATIC_P32", "IDC_STATIC_P33", "IDC_STATIC_P34",  "IDC_STATIC_P35",
    "IDC_STATIC_P36", "IDC_STATIC_P37", "IDC_STATIC_P38", "IDC_STATIC_P39",  "IDC_STATIC_P40",
    "IDC_STATIC_P41", "IDC_STATIC_P42", "IDC_STATIC_P43", "IDC_STATIC_P44",  "IDC_STATIC_P45",
    "IDC_STATIC_P46",
};

// Returns a copy made under stateLock, so a test can compare fields at leisure while the link
// worker goes on changing the shared record. The lock is released before the caller sees the copy.
DeviceState Snapshot() {
    std::lock_guard<std::mutex> lock(stateLock);
    return deviceState;
}

// Every parameter field, for comparing two states.
std::vector<int> Parameters(const DeviceState& s) {
    // The order is arbitrary but the same for both sides of a comparison. A parameter field
    // missing from this list would drop out of the round-trip test without any failure.
    return {s.returnAirOffset,   s.protectSensorOffset, s.paramFlags,        s.fanPoles,
            s.pidSetPoint,       s.coolOnPoint,         s.coolOffPoint,      s.heatOnPoint,
            s.heatOffPoint,      s.innerFanMidPower,    s.innerFanFullPower, s.outerFanLowPower,
            s.outerFanHighPower, s.outerFanLowTemp,     s.outerFanHighTemp,  s.emergencyOnPoint,
            s.emergencyOffPoint, s.h2ExhaustWork,       s.h2ExhaustInterval, s.switchTime,
            s.highTempAlarm,     s.lowTempAlarm,        s.overVoltage,       s.overVoltageRelease,
            s.underVoltage,      s.underVoltageRelease, s.overCurrent,       s.overTempProtect};
}

// Runs the change with stateLock held. The mutex is not recursive, so a callback must not call
// Snapshot(), Collect() or anything else that takes the lock again.
void ChangeState(const std::function<void(DeviceState&)>& change) {
    std::lock_guard<std::mutex> lock(stateLock);
    change(deviceState);
}

// Base for the tests that need no link. The modes and the device state are globals that outlive a
// test, so they are reset before each one; a test then adjusts them and builds its own page.
class ParamPage : public ::testing::Test {
protected:
    void SetUp() override {
        engineerMode = 0;
        factoryMode = 0;
        ResetDeviceState();
        ResetLinkState();
    }

    static QLineEdit* EditOf(CParamDlg& page, int id) { return ControlById<QLineEdit>(&page, id); }
    // Reads the Qt property "text" instead of casting, so the same helper serves labels, buttons
    // and edits.
    static QString Text(CParamDlg& page, int id) {
        return ControlById(&page, id)->property("text").toString();
    }
    static bool Checked(CParamDlg& page, int id) {
        return ControlById<QAbstractButton>(&page, id)->isChecked();
    }
    // Most tests never show the page, and isVisible() is false for children of an unshown window.
    // isHidden() still tells which controls the page itself has hidden.
    static bool Hidden(CParamDlg& page, int id) { return ControlById(&page, id)->isHidden(); }
    static bool Enabled(CParamDlg& page, int id) { return ControlById(&page, id)->isEnabled(); }

    // Selecting everything first lets the typing replace the old text. The check afterwards
    // catches an edit that refuses or shortens the input, which would otherwise surface as a
    // puzzling stored value much later.
    static void Type(CParamDlg& page, int id, const char* text) {
        QLineEdit* edit = EditOf(page, id);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(text));
        ASSERT_EQ(edit->text(), QString::fromUtf8(text)) << id;
    }

    static void Click(CParamDlg& page, int id) {
        auto* button = ControlById<QAbstractButton>(&page, id);
        // Qt drops mouse clicks on a disabled widget, so without this check a click that did
        // nothing could look like a page that ignores its switch.
        ASSERT_TRUE(button->isEnabled()) << id;
        // On the box itself: the enables carry it at their right edge.
        const int x = button->isRightToLeft() ? button->width() - 6 : 6;
        // Aims 6 pixels in from the side where the indicator sits: a right-to-left box 100 pixels
        // wide is clicked at x = 94, a left-to-right one at x = 6.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(x, button->height() / 2));
    }

    // CollectParameters() works on the shared state and expects its caller to hold stateLock. It
    // fills two parallel lists ended by 0: parameter codes and, at the same index, the command
    // 0x6049. Both must end at the returned count, so a code of 0 can never be a real entry.
    static std::vector<int> Collect(CParamDlg& page) {
        std::lock_guard<std::mutex> lock(stateLock);
        const int count = page.CollectParameters();
        std::vector<int> codes;
        for (const std::uint8_t* c = page.WriteCodes(); *c != 0; ++c) codes.push_back(*c);
        EXPECT_EQ(static_cast<int>(codes.size()), count);
        for (int i = 0; i < count; ++i) EXPECT_EQ(page.WriteCommands()[i], 0x6049) << i;
        EXPECT_EQ(page.WriteCommands()[count], 0);
        return codes;
    }

    // As a fixture member it exists before a test body builds its page and outlives that page.
    KeyEchoLanguage language{kKeys};
};

// The largest write, in the unit's order.
const std::vector<int> kAllCodes = {
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8B, 0x81, 0x82, 0x8C, 0x8D,
    0x8A, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0x8E, 0x8F, 0x90, 0x91, 0x80,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D,
};

// Shows the display formats next to the stored units: 5500 hundredths appear as "55.00", a fan
// power of 5500 as "55", and 1440 minutes as "24.0" hours. The edits 1009 and 1008 show distances
// from the switch-on points, not the stored switch-off points.
TEST_F(ParamPage, StartUpShowsTheStartValuesAndSwitches) {
    CParamDlg page(DefaultLink());
    const std::pair<int, const char*> shown[] = {
        {1010, "25.00"}, {1009, "10.00"}, {1007, "5.00"},   {1008, "10.00"}, {1148, "5"},
        {1123, "35.00"}, {1124, "32.00"}, {1130, "5"},      {1129, "24.0"},  {1160, "0.0"},
        {1163, "0.0"},   {1135, "55.00"}, {1136, "-20.00"}, {1141, "58.00"}, {1151, "56.00"},
        {1142, "39.00"}, {1152, "43.00"}, {1157, "20.00"},  {1147, "80.00"}, {1171, "90"},
        {1170, "29.00"}, {1181, "50"},    {1168, "25.00"},  {1175, "90"},    {1176, "55"},
    };
    for (const auto& [id, text] : shown) EXPECT_EQ(Text(page, id), text) << id;

    EXPECT_TRUE(Checked(page, IDC_P_ONOFF_MODE));
    EXPECT_FALSE(Checked(page, IDC_P_PID_MODE));
    for (int id : {IDC_P_COOLING, IDC_P_HEATING, IDC_P_INNER_FAN_ALARM, IDC_P_OUTER_FAN_ALARM,
                   IDC_P_HIGH_TEMP_ALARM, IDC_P_LOW_TEMP_ALARM, IDC_P_TEC_ALARM})
        EXPECT_TRUE(Checked(page, id)) << id;
    EXPECT_FALSE(Checked(page, IDC_P_THERMAL_PROTECT));
    // The list index is the pole code minus one, so the start value 0 leaves both lists without a
    // selection.
    EXPECT_EQ(ControlById<QComboBox>(&page, IDC_P_INNER_POLES)->currentIndex(), -1);
    EXPECT_EQ(ControlById<QComboBox>(&page, IDC_P_OUTER_POLES)->currentIndex(), -1);
    EXPECT_EQ(ControlById<QComboBox>(&page, IDC_P_OUTER_POLES)->count(), 3);
    for (int id : {1178, 1148, 1167, 1009, 1007, 1008}) EXPECT_FALSE(Hidden(page, id)) << id;
    EXPECT_EQ(Text(page, IDC_P_SET_POINT_LABEL), "IDC_STATIC_P20b");
    EXPECT_EQ(ControlById<QProgressBar>(&page, IDC_P_READ_PROGRESS)->maximum(), 1000);
}

TEST_F(ParamPage, EveryKeyedControlGetsItsText) {
    const std::pair<int, const char*> keyed[] = {
        {1179, "IDC_BUTTON_P1"},  {1180, "IDC_BUTTON_P2"},  {1002, "IDC_RADIO_P1"},
        {1003, "IDC_RADIO_P2"},   {1004, "IDC_CHECK_P1"},   {1005, "IDC_CHECK_P2"},
        {1058, "IDC_CHECK_P3"},   {1070, "IDC_CHECK_P4"},   {1073, "IDC_CHECK_P5"},
        {1074, "IDC_CHECK_P6"},   {1075, "IDC_CHECK_P7"},   {1078, "IDC_CHECK_P8"},
        {1172, "IDC_STATIC_P2"},  {1173, "IDC_STATIC_P4"},  {1174, "IDC_STATIC_P6"},
        {1177, "IDC_STATIC_P8"},  {1182, "IDC_STATIC_P9"},  {1183, "IDC_STATIC_P10"},
        {1013, "IDC_STATIC_P21"}, {1012, "IDC_STATIC_P22"}, {1014, "IDC_STATIC_P23"},
        {1178, "IDC_STATIC_P24"}, {1139, "IDC_STATIC_P25"}, {1140, "IDC_STATIC_P26"},
        {1127, "IDC_STATIC_P27"}, {1128, "IDC_STATIC_P28"}, {1133, "IDC_STATIC_P29"},
        {1134, "IDC_STATIC_P30"}, {1145, "IDC_STATIC_P31"}, {1153, "IDC_STATIC_P32"},
        {1146, "IDC_STATIC_P33"}, {1154, "IDC_STATIC_P34"}, {1159, "IDC_STATIC_P35"},
        {1169, "IDC_STATIC_P36"}, {1049, "IDC_STATIC_P37"}, {1050, "IDC_STATIC_P38"},
        {1055, "IDC_STATIC_P39"}, {1056, "IDC_STATIC_P40"}, {1051, "IDC_STATIC_P41"},
        {1052, "IDC_STATIC_P42"}, {1059, "IDC_STATIC_P43"}, {1060, "IDC_STATIC_P44"},
        {1162, "IDC_STATIC_P45"}, {1165, "IDC_STATIC_P46"},
    };
    CParamDlg page(DefaultLink());
    for (const auto& [id, key] : keyed) EXPECT_EQ(Text(page, id), key) << id;
    // kKeys holds 46 keys. P20a and P20b share one label, depending on the mode, and are checked
    // in the mode tests, which leaves 44 fixed pairs.
    EXPECT_EQ(std::size(keyed), 44u);
}

TEST_F(ParamPage, ControlsSitAtTheirTemplateRectangles) {
    // A sample of every kind of control, typed from the template.
    const TemplateRect rects[] = {
        {1172, 15, 0, 479, 13},   {1173, 15, 92, 543, 13},  {1174, 15, 178, 543, 13},
        {1177, 15, 249, 264, 13}, {1182, 14, 266, 264, 13}, {1183, 299, 266, 176, 13},
        {1073, 170, 26, 115, 0},  {1070, 170, 46, 115, 0},  {1075, 170, 66, 115, 0},
        {1074, 309, 26, 115, 0},  {1058, 309, 45, 115, 0},  {1078, 309, 66, 115, 0},
        {1002, 21, 26, 0, 0},     {1003, 21, 46, 0, 0},     {1005, 111, 26, 0, 0},
        {1004, 111, 46, 0, 0},    {1059, 445, 26, 67, 12},  {1114, 518, 26, 31, 0},
        {1060, 445, 44, 67, 12},  {1089, 518, 44, 31, 0},   {1011, 21, 117, 66, 13},
        {1010, 87, 117, 31, 13},  {1072, 122, 117, 13, 13}, {1009, 218, 117, 31, 13},
        {1123, 355, 117, 31, 13}, {1130, 484, 117, 31, 13}, {1131, 518, 117, 13, 13},
        {1007, 87, 137, 31, 13},  {1008, 218, 137, 31, 13}, {1124, 355, 137, 31, 13},
        {1129, 484, 137, 31, 13}, {1178, 21, 157, 66, 13},  {1148, 87, 157, 31, 13},
        {1160, 355, 157, 31, 13}, {1163, 484, 157, 31, 13}, {1164, 518, 157, 13, 13},
        {1135, 87, 202, 31, 13},  {1141, 218, 202, 31, 13}, {1142, 355, 202, 31, 13},
        {1157, 484, 202, 31, 13}, {1136, 87, 223, 31, 13},  {1151, 218, 223, 31, 13},
        {1152, 355, 223, 31, 13}, {1147, 484, 223, 31, 13}, {1149, 518, 223, 13, 13},
        {1171, 87, 287, 31, 12},  {1080, 127, 287, 13, 13}, {1170, 87, 308, 31, 12},
        {1181, 218, 287, 31, 12}, {1081, 256, 287, 13, 13}, {1168, 218, 308, 31, 12},
        {1175, 393, 287, 31, 12}, {1076, 427, 287, 13, 13}, {1176, 393, 308, 31, 12},
        {1052, 325, 308, 66, 13}, {1179, 521, 271, 36, 20}, {1180, 521, 303, 36, 20},
        {1097, 591, 15, 14, 289}, {1093, 0, 2, 0, 0},       {1094, 0, 94, 0, 0},
        {1095, 0, 180, 0, 0},     {1096, 0, 252, 0, 0},
    };
    CParamDlg page(DefaultLink());
    ExpectTemplateRects(page, QSize(614, 347), rects);
    // The rectangle, 14 wide and 289 high, does not tell which way the bar fills, so the
    // orientation needs a check of its own.
    EXPECT_EQ(ControlById<QProgressBar>(&page, 1097)->orientation(), Qt::Vertical);
}

// Compares palettes and font sizes as set on the widgets, not rendered pixels. Sizes are read in
// pixels, so the result does not depend on the screen resolution.
TEST_F(ParamPage, HeadingsCaptionsAndPageHaveTheirColoursAndFonts) {
    CParamDlg page(DefaultLink());
    const auto background = [&](int id) {
        return ControlById(&page, id)->palette().color(QPalette::Window);
    };
    for (int id : {1172, 1173, 1174, 1177}) {
        EXPECT_EQ(background(id), QColor(192, 192, 255)) << id;
        EXPECT_EQ(ControlById(&page, id)->palette().color(QPalette::WindowText), QColor(0, 0, 128))
            << id;
        EXPECT_EQ(ControlById(&page, id)->font().pixelSize(), 16) << id;
    }
    EXPECT_EQ(background(1182), QColor(249, 197, 14));
    EXPECT_EQ(background(1183), QColor(171, 196, 223));
    EXPECT_EQ(ControlById(&page, 1183)->font().pixelSize(), 14);
    EXPECT_EQ(ControlById(&page, 1183)->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_EQ(page.palette().color(QPalette::Window), QColor(255, 255, 255));
    EXPECT_EQ(background(1139), QColor(255, 255, 255));
}

TEST_F(ParamPage, FactoryControlsAreEnabledOnlyInFactoryMode) {
    const int factoryControls[] = {1002, 1003, 1114, 1089, 1078, 1141, 1151,
                                   1142, 1152, 1157, 1147, 1160, 1163};
    for (int mode : {0, 1}) {
        // The mode is set before a fresh page is built, so this covers what a page takes over at
        // construction, not a change of mode while it is open.
        factoryMode = mode;
        CParamDlg page(DefaultLink());
        for (int id : factoryControls)
            EXPECT_EQ(Enabled(page, id), mode == 1) << id << " mode " << mode;
        // The counterpart list: these controls, among them the read and write buttons, stay usable
        // in both modes.
        for (int id : {1004, 1005, 1058, 1070, 1073, 1074, 1075, 1123, 1129, 1179, 1180})
            EXPECT_TRUE(Enabled(page, id)) << id << " mode " << mode;
    }
}

TEST_F(ParamPage, ModeRadiosSwitchTheSetPointAndTheOnOffControls) {
    // The mode radios are factory controls, so Click() would fail its enabled check without this.
    factoryMode = 1;
    // One edit serves two fields: the PID set point in PID mode and the cooling switch-on point in
    // on/off mode. A value other than the default makes it plain which of them is shown.
    ChangeState([](DeviceState& s) { s.pidSetPoint = 1725; });
    CParamDlg page(DefaultLink());
    Type(page, IDC_P_SET_POINT, "30");

    Click(page, IDC_P_PID_MODE);
    EXPECT_NE(Snapshot().paramFlags & PF_PID_MODE, 0);
    EXPECT_EQ(Text(page, IDC_P_SET_POINT_LABEL), "IDC_STATIC_P20a");
    for (int id : {1009, 1007, 1008, 1013, 1012, 1014, 1016, 1018, 1017})
        EXPECT_TRUE(Hidden(page, id)) << id;
    // Switching the mode shows the state's point, replacing what was typed.
    EXPECT_EQ(Text(page, IDC_P_SET_POINT), "17.25");
    EXPECT_TRUE(Enabled(page, IDC_P_SET_POINT));
    // The switch time depends on cooling and heating both being on, not on the control mode.
    EXPECT_FALSE(Hidden(page, IDC_P_SWITCH_TIME));

    Click(page, IDC_P_ONOFF_MODE);
    EXPECT_EQ(Snapshot().paramFlags & PF_PID_MODE, 0);
    EXPECT_EQ(Text(page, IDC_P_SET_POINT_LABEL), "IDC_STATIC_P20b");
    for (int id : {1009, 1007, 1008, 1013, 1012, 1014, 1016, 1018, 1017})
        EXPECT_FALSE(Hidden(page, id)) << id;
    // The start value 2500 is back, so the "30" typed earlier was discarded by the mode change and
    // never reached the state.
    EXPECT_EQ(Text(page, IDC_P_SET_POINT), "25.00");
}

TEST_F(ParamPage, CoolingAndHeatingBoxesEnableTheirEditsAndTheSwitchTime) {
    CParamDlg page(DefaultLink());
    Click(page, IDC_P_COOLING);
    EXPECT_EQ(Snapshot().paramFlags & (PF_COOLING | PF_HEATING), PF_HEATING);
    EXPECT_FALSE(Enabled(page, 1010));
    EXPECT_FALSE(Enabled(page, 1009));
    EXPECT_TRUE(Enabled(page, 1007));
    EXPECT_TRUE(Enabled(page, 1008));
    // The switch time, its caption and its unit are shown while both directions are on, so turning
    // off either one hides them.
    for (int id : {1178, 1148, 1167}) EXPECT_TRUE(Hidden(page, id)) << id;
    // Turning off cooling takes away both cooling points (0x8E, 0x8F) and the switch time (0x80)
    // from the write, matching what is disabled or hidden on the page.
    std::vector<int> codes = Collect(page);
    for (int code : {0x8E, 0x8F, 0x80})
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;

    // Clicks toggle, so the page passes through a state with both directions off before cooling
    // alone is on. That checks the mirrored case on the same page.
    Click(page, IDC_P_HEATING);
    Click(page, IDC_P_COOLING);
    EXPECT_EQ(Snapshot().paramFlags & (PF_COOLING | PF_HEATING), PF_COOLING);
    EXPECT_TRUE(Enabled(page, 1010));
    EXPECT_FALSE(Enabled(page, 1007));
    EXPECT_FALSE(Enabled(page, 1008));
    EXPECT_TRUE(Hidden(page, IDC_P_SWITCH_TIME));

    Click(page, IDC_P_HEATING);
    EXPECT_FALSE(Hidden(page, IDC_P_SWITCH_TIME));
}

TEST_F(ParamPage, UpdateParametersSetsTheSwitchesFromTheState) {
    CParamDlg page(DefaultLink());
    ChangeState([](DeviceState& s) {
        s.paramFlags = PF_PID_MODE | PF_HEATING | PF_THERMAL_PROTECT | PF_LOW_TEMP_ALARM;
        // Bits 0 and 1 hold the inner pole code, bits 2 and 3 the outer one. 2 | (3 << 2) is 14,
        // shown as list indexes 1 and 2.
        s.fanPoles = 2 | (3 << 2);
    });
    page.UpdateParameters();
    EXPECT_TRUE(Checked(page, IDC_P_PID_MODE));
    EXPECT_FALSE(Checked(page, IDC_P_ONOFF_MODE));
    EXPECT_FALSE(Checked(page, IDC_P_COOLING));
    EXPECT_TRUE(Checked(page, IDC_P_HEATING));
    EXPECT_TRUE(Checked(page, IDC_P_THERMAL_PROTECT));
    EXPECT_TRUE(Checked(page, IDC_P_LOW_TEMP_ALARM));
    for (int id : {1058, 1070, 1073, 1075}) EXPECT_FALSE(Checked(page, id)) << id;
    // The edits of a switched-off alarm are disabled with it. Here 1135 belongs to the
    // high-temperature alarm, while 1136 stays enabled because the low-temperature flag is set.
    for (int id : {1175, 1176, 1171, 1170, 1181, 1168, 1135}) EXPECT_FALSE(Enabled(page, id)) << id;
    EXPECT_TRUE(Enabled(page, 1136));
    EXPECT_EQ(ControlById<QComboBox>(&page, IDC_P_INNER_POLES)->currentIndex(), 1);
    EXPECT_EQ(ControlById<QComboBox>(&page, IDC_P_OUTER_POLES)->currentIndex(), 2);
    EXPECT_EQ(Text(page, IDC_P_SET_POINT), "15.00");
    EXPECT_TRUE(Hidden(page, IDC_P_SWITCH_TIME));

    // The same page goes back to the defaults, which proves that a refresh also reverses earlier
    // changes and does not merely add to them. Pole code 0 has to clear an existing selection.
    ChangeState([](DeviceState& s) {
        s.paramFlags = DEFAULT_PARAM_FLAGS;
        s.fanPoles = 0;
    });
    page.UpdateParameters();
    EXPECT_TRUE(Checked(page, IDC_P_ONOFF_MODE));
    EXPECT_FALSE(Checked(page, IDC_P_PID_MODE));
    EXPECT_TRUE(Checked(page, IDC_P_COOLING));
    EXPECT_EQ(ControlById<QComboBox>(&page, IDC_P_INNER_POLES)->currentIndex(), -1);
}

TEST_F(ParamPage, AlarmEnablesAndPoleListsChangeTheStateAtOnce) {
    factoryMode = 1;
    ChangeState([](DeviceState& s) { s.fanPoles = 0x30; });  // bits above 3 stay as they are
    CParamDlg page(DefaultLink());
    Click(page, IDC_P_OUTER_FAN_ALARM);
    EXPECT_EQ(Snapshot().paramFlags & PF_OUTER_FAN_ALARM, 0);
    for (int id : {1171, 1170, 1181, 1168}) EXPECT_FALSE(Enabled(page, id)) << id;
    std::vector<int> codes = Collect(page);
    for (int code : {0x94, 0x95, 0x96, 0x97})
        EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;

    const std::pair<int, std::uint16_t> checks[] = {
        {IDC_P_INNER_FAN_ALARM, PF_INNER_FAN_ALARM}, {IDC_P_HIGH_TEMP_ALARM, PF_HIGH_TEMP_ALARM},
        {IDC_P_LOW_TEMP_ALARM, PF_LOW_TEMP_ALARM},   {IDC_P_TEC_ALARM, PF_TEC_ALARM},
        {IDC_P_THERMAL_PROTECT, PF_THERMAL_PROTECT},
    };
    // Reads the flag before each click instead of assuming it, because thermal protection starts
    // off while the other four start on.
    for (const auto& [id, flag] : checks) {
        const bool before = (Snapshot().paramFlags & flag) != 0;
        Click(page, id);
        EXPECT_EQ((Snapshot().paramFlags & flag) != 0, !before) << id;
    }
    // These three alarms started on, so one click has turned them off and their limits are
    // disabled.
    EXPECT_FALSE(Enabled(page, 1175));
    EXPECT_FALSE(Enabled(page, 1135));
    EXPECT_FALSE(Enabled(page, 1136));

    auto* inner = ControlById<QComboBox>(&page, IDC_P_INNER_POLES);
    auto* outer = ControlById<QComboBox>(&page, IDC_P_OUTER_POLES);
    inner->setFocus();
    QTest::keyClick(inner, Qt::Key_Down);  // no selection -> "1"
    QTest::keyClick(inner, Qt::Key_Down);  // "2"
    outer->setFocus();
    QTest::keyClick(outer, Qt::Key_End);  // "3"
    // Codes 2 and 3 join the untouched upper bits: 0x30 | 0x02 | 0x0C = 0x3E. Replacing the whole
    // field would lose the 0x30.
    EXPECT_EQ(Snapshot().fanPoles, 0x30 | 2 | (3 << 2));
    // A refresh selects without storing anything back.
    ChangeState([](DeviceState& s) { s.fanPoles = 1; });
    page.UpdateParameters();
    EXPECT_EQ(Snapshot().fanPoles, 1);
    EXPECT_EQ(outer->currentIndex(), -1);
}

TEST_F(ParamPage, CollectAppendsTheCodesOfEveryConditionInOrder) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        int factory;
        std::vector<int> codes;
    };
    // Seven switch codes open each list and 0x98 to 0x9B appear in each list too. Factory mode
    // adds twelve after the first seven. 0x8E goes out in PID mode or with cooling, 0x8F with
    // on/off cooling, 0x90 and 0x91 with on/off heating, 0x80 when both directions are on. The
    // alarms add 0x92 and 0x93, 0x94 to 0x97, 0x9C and 0x9D.
    const std::vector<int> always = {0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89};
    // Takes its first argument by value, so the shared prefix is not extended from case to case.
    const auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"smallest", 0, 0, join(always, {0x98, 0x99, 0x9A, 0x9B})},
        {"largest", DEFAULT_PARAM_FLAGS, 1, kAllCodes},
        {"pid without factory", PF_PID_MODE | PF_COOLING | PF_HEATING, 0,
         join(always, {0x8E, 0x80, 0x98, 0x99, 0x9A, 0x9B})},
        {"pid heating only", PF_PID_MODE | PF_HEATING, 0,
         join(always, {0x8E, 0x98, 0x99, 0x9A, 0x9B})},
        {"on/off heating, fan alarms", PF_HEATING | PF_INNER_FAN_ALARM | PF_OUTER_FAN_ALARM, 0,
         join(always, {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B})},
        {"factory, on/off cooling, temperature alarms",
         PF_COOLING | PF_HIGH_TEMP_ALARM | PF_LOW_TEMP_ALARM, 1,
         join(always, {0x8B, 0x81, 0x82, 0x8C, 0x8D, 0x8A, 0x9E, 0x9F, 0xA0, 0xA1,
                       0xA2, 0xA3, 0x8E, 0x8F, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D})},
    };
    for (const Case& c : cases) {
        factoryMode = c.factory;
        // The flags are changed before the page is built, so its switches and the state agree when
        // the codes are collected.
        ChangeState([&](DeviceState& s) { s.paramFlags = c.flags; });
        CParamDlg page(DefaultLink());
        EXPECT_EQ(Collect(page), c.codes) << c.name;
    }
    EXPECT_EQ(kAllCodes.size(), 36u);
}

TEST_F(ParamPage, TypedValuesAreStoredWithTheirConversions) {
    factoryMode = 1;
    CParamDlg page(DefaultLink());
    // The switch-off points are typed as distances. Cooling stops below its start, 25.00 - 2 =
    // 23.00, stored as 2300; heating stops above its start, 5 + 3 = 8.00, stored as 800.
    Type(page, 1010, "25.00");
    Type(page, 1009, "2");
    Type(page, 1007, "5");
    Type(page, 1008, "3");
    // Typed values are cut or wrapped, not rejected: 55.7 percent loses its fraction and becomes
    // 5500, a switch time of 300 keeps its low byte, 300 - 256 = 44, and 400 degrees is 40000
    // hundredths, which wraps to 40000 - 65536 = -25536.
    Type(page, 1176, "55.7");
    Type(page, 1148, "300");
    Type(page, 1129, "24");
    Type(page, 1160, "1.27");
    Type(page, 1163, "-3.456");
    Type(page, 1135, "2.30");
    Type(page, 1136, "400");
    Type(page, 1123, "abc");
    Type(page, 1130, "65535");
    Collect(page);
    DeviceState s = Snapshot();
    EXPECT_EQ(s.coolOnPoint, 2500);
    EXPECT_EQ(s.coolOffPoint, 2300);
    EXPECT_EQ(s.heatOnPoint, 500);
    EXPECT_EQ(s.heatOffPoint, 800);
    EXPECT_EQ(s.pidSetPoint, 1500);  // on/off mode leaves the PID point alone
    EXPECT_EQ(s.innerFanMidPower, 5500);
    EXPECT_EQ(s.switchTime, 44);
    EXPECT_EQ(s.h2ExhaustWork, 1440);
    EXPECT_EQ(s.returnAirOffset, 127);
    EXPECT_EQ(s.protectSensorOffset, -345);
    EXPECT_EQ(s.highTempAlarm, 230);
    EXPECT_EQ(s.lowTempAlarm, -25536);
    EXPECT_EQ(s.emergencyOnPoint, 0);
    EXPECT_EQ(s.h2ExhaustInterval, 65535);
    // Nothing refreshes the edits after a collect.
    EXPECT_EQ(Text(page, 1123), "abc");

    // A refresh rewrites the edits from what was stored. The correction has one decimal on
    // display, so 127 hundredths appear as "1.3", and collecting again from that text would store
    // 130.
    page.UpdateParameters();
    EXPECT_EQ(Text(page, 1176), "55");
    EXPECT_EQ(Text(page, 1129), "24.0");
    EXPECT_EQ(Text(page, 1160), "1.3");
    EXPECT_EQ(Text(page, 1009), "2.00");
    EXPECT_EQ(Text(page, 1008), "3.00");
    EXPECT_EQ(Text(page, 1148), "44");
    EXPECT_EQ(Text(page, 1123), "0.00");

    // 0.01 hours is 0.6 minutes, which is cut to 0 and not rounded up to 1.
    Type(page, 1129, "0.01");
    Collect(page);
    EXPECT_EQ(Snapshot().h2ExhaustWork, 0);
}

TEST_F(ParamPage, ParametersNotSentKeepTheirStoredValues) {
    // Without flags the list shrinks to the eleven codes that are always sent, so the parameters
    // checked below are all outside it.
    ChangeState([](DeviceState& s) { s.paramFlags = 0; });
    CParamDlg page(DefaultLink());  // factory mode off: no factory edit is stored either
    // Most of these edits are disabled now; text put there must still not be stored.
    for (int id : {1010, 1009, 1007, 1008, 1148, 1176, 1171, 1135, 1136, 1141, 1160})
        EditOf(page, id)->setText("7");
    Collect(page);
    const DeviceState s = Snapshot();
    // None of these start values equals 7 or 700, so a wrongly stored edit shows up. Both
    // switch-off distances start at 10.00: 2500 - 1500 for cooling and 1500 - 500 for heating.
    EXPECT_EQ(s.coolOnPoint, 2500);
    EXPECT_EQ(s.coolOffPoint, 1500);
    EXPECT_EQ(s.heatOnPoint, 500);
    EXPECT_EQ(s.heatOffPoint, 1500);
    EXPECT_EQ(s.switchTime, 5);
    EXPECT_EQ(s.innerFanMidPower, 5500);
    EXPECT_EQ(s.outerFanHighPower, 9000);
    EXPECT_EQ(s.highTempAlarm, 5500);
    EXPECT_EQ(s.lowTempAlarm, -2000);
    EXPECT_EQ(s.overVoltage, 5800);
    EXPECT_EQ(s.returnAirOffset, 0);
}

// Every value a field can hold comes back unchanged from its edit wherever the display
// format can spell it. One pass per tenth of an hour (the coarsest format): the twelve
// hundredths fields take six neighbouring values each round, so every hundredth is
// shown and stored by two of them; corrections walk every tenth, fan powers every whole
// percent, the switch time every byte. Odd rounds run in PID mode.
TEST_F(ParamPage, EveryValueSurvivesShowThenStore) {
    factoryMode = 1;
    CParamDlg page(DefaultLink());
    // 65536 / 6 + 1 is 10923 rounds of six values. The last round runs from 65532 to 65537, and
    // the two values past the end wrap to the start of the range in the 16-bit cast.
    constexpr int kRounds = 65536 / 6 + 1;
    for (int k = 0; k < kRounds; ++k) {
        // Index i and index i + 6 give the same number, so two of the twelve fields carry each
        // value. Round 0 covers -32768 to -32763.
        const auto hundredths = [k](int i) {
            return static_cast<std::int16_t>(6 * k + i % 6 - 32768);
        };
        // The mode decides which set points a round stores: odd rounds check the PID point, even
        // rounds the four on/off points.
        const bool pid = k % 2 == 1;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            DeviceState& s = deviceState;
            s.paramFlags = pid ? DEFAULT_PARAM_FLAGS | PF_PID_MODE : DEFAULT_PARAM_FLAGS;
            std::int16_t* fields[] = {
                &s.emergencyOnPoint, &s.emergencyOffPoint,   &s.highTempAlarm,
                &s.lowTempAlarm,     &s.overVoltage,         &s.overVoltageRelease,
                &s.underVoltage,     &s.underVoltageRelease, &s.overCurrent,
                &s.overTempProtect,  &s.outerFanHighTemp,    &s.outerFanLowTemp};
            for (int i = 0; i < 12; ++i) *fields[i] = hundredths(i);
            s.pidSetPoint = hundredths(5);
            // The complement runs down while the switch-off point runs up, so their distance
            // sweeps both signs. In round 0 it is 32767 - (-32767) = 65534, beyond a signed 16-bit
            // value, and the off point must still come back.
            s.coolOnPoint = static_cast<std::int16_t>(~hundredths(0));
            s.coolOffPoint = hundredths(1);
            s.heatOnPoint = hundredths(2);
            s.heatOffPoint = static_cast<std::int16_t>(-hundredths(3));
            // Multiples of 10 from -32760 to 32760, because one displayed decimal cannot spell a
            // single hundredth. The fan powers below use multiples of 100 for the same reason:
            // they are shown as whole percent.
            s.returnAirOffset = static_cast<std::int16_t>((k % 6553 - 3276) * 10);
            s.protectSensorOffset = static_cast<std::int16_t>(-s.returnAirOffset);
            s.innerFanMidPower = static_cast<std::int16_t>((k % 655 - 327) * 100);
            s.innerFanFullPower = s.outerFanLowPower = s.outerFanHighPower = s.innerFanMidPower;
            // Six minutes are exactly 0.1 hour, the smallest step the one-decimal display can
            // show. The last round gives 65532, which still fits the unsigned field.
            s.h2ExhaustWork = static_cast<std::uint16_t>(6 * k);
            s.h2ExhaustInterval = static_cast<std::uint16_t>(6 * k + k % 6);
            s.switchTime = static_cast<std::uint16_t>(k & 0xFF);
        }
        page.UpdateParameters();
        const std::vector<int> before = Parameters(Snapshot());
        {
            std::lock_guard<std::mutex> lock(stateLock);
            // PID mode drops 0x8F, 0x90 and 0x91 from the full 36 codes. The call needs stateLock
            // held, while the refresh above is made without it.
            ASSERT_EQ(page.CollectParameters(), pid ? 33 : 36);
        }
        ASSERT_EQ(Parameters(Snapshot()), before) << "round " << k;
    }
}

TEST_F(ParamPage, EscapeAndEnterNeitherCloseThePageNorPressAButton) {
    // Without engineer mode a press on the write button would open a modal warning and stall the
    // test instead of being counted.
    engineerMode = 1;
    CParamDlg page(DefaultLink());
    // isVisible() can tell a closed page from an open one only after the page has been shown.
    page.show();
    int presses = 0;
    for (int id : {IDC_P_READ, IDC_P_WRITE})
        QObject::connect(ControlById<QPushButton>(&page, id), &QPushButton::pressed,
                         [&] { ++presses; });
    QLineEdit* edit = EditOf(page, 1123);
    edit->setFocus();
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(edit, static_cast<Qt::Key>(key));
        // The key also goes straight to the page, since an edit may consume a key that the dialog
        // would otherwise act on. By default a QDialog closes on Escape and lets Enter press a
        // button.
        QTest::keyClick(&page, static_cast<Qt::Key>(key));
    }
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(presses, 0);
}

// ---- Against the simulated unit --------------------------------------------------

constexpr std::uint16_t kUnitPort = 201;

// One parameter as a set-parameter request carried it.
struct SentParameter {
    int code;
    // Four hex digits read without a sign, so the range is 0 to 65535 and a negative parameter
    // appears as its 16-bit pattern.
    int value;
};

// "~" VER ADR CID1 CID2 LENGTH INFO CHKSUM: CID2 at 7, INFO at 13.
std::vector<SentParameter> SetParameterFrames(const std::vector<std::string>& frames) {
    std::vector<SentParameter> sent;
    for (const std::string& frame : frames) {
        // "6049" spans CID1 and CID2. The length is tested first because compare() and substr()
        // throw when they start past the end; 19 characters are 13 before INFO, two of code and
        // four of value.
        if (frame.size() < 19 || frame.compare(5, 4, "6049") != 0) continue;
        sent.push_back({std::stoi(frame.substr(13, 2), nullptr, 16),
                        std::stoi(frame.substr(15, 4), nullptr, 16)});
    }
    return sent;
}

std::vector<int> CodesOf(const std::vector<SentParameter>& sent) {
    std::vector<int> codes;
    for (const SentParameter& p : sent) codes.push_back(p.code);
    return codes;
}

// Returns the first match. -1 marks a code that was not sent and cannot be mistaken for a value,
// as these are never negative.
int ValueOf(const std::vector<SentParameter>& sent, int code) {
    for (const SentParameter& p : sent) {
        if (p.code == code) return p.value;
    }
    return -1;
}

// Runs the page against a simulated unit on a pseudo-terminal, with the real link worker between
// them. What the page sent is read from the frames the unit received, and what the unit accepted
// from its own record.
class ParamPageOnTheLine : public ParamPage {
protected:
    void SetUp() override {
        ParamPage::SetUp();
        InstallLinkBridge();
        SimHostOptions options;
        options.baudRate = 0;
        options.timeScale = 0.0;
        // The process id keeps test programs running side by side from sharing one link path.
        options.linkPath = "/tmp/calyx-param-" + std::to_string(::getpid());
        unit = std::make_unique<CPtyHost>(options);
        ASSERT_TRUE(unit->Start()) << unit->Error();
        commPort.SetEnumerationRoots(EnumerationRoots{"", "/dev"});
        // Maps a made-up port number to the unit's terminal. The path is asked for after Start()
        // has succeeded, and the mapping is in place before the worker starts and looks for the
        // port.
        commPort.SetPortOverrides({PortMapEntry{kUnitPort, unit->PortPath()}});
        {
            std::lock_guard<std::mutex> lock(queueLock);
            commPort.portNumber = kUnitPort;
            commPort.baudRate = 9600;
        }
        StartWorker();
    }

    void TearDown() override {
        // The worker goes first, so that it is no longer using the port when the unit stops and
        // the mapping is removed. GoogleTest calls TearDown() even after a fatal failure in
        // SetUp(), hence the null check below.
        StopWorker();
        if (unit) unit->Stop();
        commPort.SetPortOverrides({});
        ParamPage::TearDown();
    }

    // Clicks `button` and waits for the page to forward its list's outcome.
    static quintptr RunList(CParamDlg& page, int button) {
        // The spy has to exist before the click, or an early outcome could be missed.
        QSignalSpy outcomes(&page, &CParamDlg::LinkOutcome);
        Click(page, button);
        if (!outcomes.wait(20000)) {
            ADD_FAILURE() << "no outcome for button " << button;
            // 0 is neither of the done values, so the caller's comparison fails as well.
            return 0;
        }
        EXPECT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes.at(0).at(1).value<qintptr>(), OUTCOME_LPARAM);
        return outcomes.at(0).at(0).value<quintptr>();
    }

    std::vector<SentParameter> Sent() const { return SetParameterFrames(unit->ReceivedFrames()); }

    // The high half names the list, 4 for a write and 3 for a read; the low half tells how it
    // ended, 3 for done and 4 for the failed read tested below. A finished write is therefore
    // 0x40003.
    static constexpr quintptr kWriteDone = (4u << 16) | 3u;
    static constexpr quintptr kReadDone = (3u << 16) | 3u;

    std::unique_ptr<CPtyHost> unit;
};

TEST_F(ParamPageOnTheLine, OnOffPointsAreWrittenAndReadBack) {
    // A write is refused outside engineer mode, so the tests that expect one to go out set this
    // first.
    engineerMode = 1;
    CParamDlg page(DefaultLink());
    CTextProgressCtrl writeBar;
    writeBar.SetRange(0, 1000);
    // The page drives this bar during a write, while a read moves the page's own bar; both are
    // expected to end at 1000.
    page.SetWriteProgressBar(&writeBar);
    Type(page, 1010, "25.00");
    Type(page, 1009, "2");
    Type(page, 1007, "5");
    Type(page, 1008, "3");
    Type(page, 1130, "12");

    EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
    const std::vector<SentParameter> sent = Sent();
    EXPECT_EQ(ValueOf(sent, 0x8E), 2500);
    // The line carries the absolute switch-off point, 2500 - 200 = 2300, although the user typed
    // the distance 2. Heating likewise sends 500 + 300 = 800.
    EXPECT_EQ(ValueOf(sent, 0x8F), 2300);
    EXPECT_EQ(ValueOf(sent, 0x90), 500);
    EXPECT_EQ(ValueOf(sent, 0x91), 800);
    EXPECT_EQ(ValueOf(sent, 0x9B), 12);
    EXPECT_EQ(ValueOf(sent, 0x83), 0x0000);  // cooling on travels as 00 in the high byte
    EXPECT_EQ(writeBar.GetPos(), 1000);
    const DeviceState held = unit->Snapshot().Record();
    EXPECT_EQ(held.coolOnPoint, 2500);
    EXPECT_EQ(held.heatOffPoint, 800);

    // Forget on the page what was typed, then read the unit's values back.
    for (int id : {1010, 1009, 1007, 1008}) Type(page, id, "1");
    ChangeState([](DeviceState& s) {
        s.coolOnPoint = s.coolOffPoint = s.heatOnPoint = s.heatOffPoint = 0;
    });
    // Drops the frames of the write, so the count below belongs to the read alone.
    unit->ClearReceivedFrames();
    EXPECT_EQ(RunList(page, IDC_P_READ), kReadDone);
    const std::vector<std::string> frames = unit->ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(5, 4), "6047");
    EXPECT_EQ(Text(page, 1010), "25.00");
    // The unit returns 2300, and the page turns it back into a distance: 25.00 - 23.00 = 2.00.
    EXPECT_EQ(Text(page, 1009), "2.00");
    EXPECT_EQ(Text(page, 1007), "5.00");
    EXPECT_EQ(Text(page, 1008), "3.00");
    EXPECT_EQ(Text(page, 1130), "12");
    EXPECT_EQ(ControlById<QProgressBar>(&page, IDC_P_READ_PROGRESS)->value(), 1000);
}

TEST_F(ParamPageOnTheLine, PidModeSendsOnlyItsSetPointAndNoFactoryCodes) {
    engineerMode = 1;
    ChangeState([](DeviceState& s) {
        s.paramFlags = PF_PID_MODE | PF_COOLING | PF_HEATING | PF_INNER_FAN_ALARM;
    });
    CParamDlg page(DefaultLink());
    Type(page, IDC_P_SET_POINT, "18.5");
    EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
    const std::vector<SentParameter> sent = Sent();
    EXPECT_EQ(ValueOf(sent, 0x8E), 1850);
    // In PID mode the shared edit goes to the PID field, and the cooling point keeps its start
    // value even though cooling is on.
    EXPECT_EQ(Snapshot().pidSetPoint, 1850);
    EXPECT_EQ(Snapshot().coolOnPoint, 2500);
    for (int code :
         {0x8F, 0x90, 0x91, 0x81, 0x82, 0x8A, 0x8B, 0x8C, 0x8D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3})
        EXPECT_EQ(ValueOf(sent, code), -1) << std::hex << code;
    // Single-byte parameters travel in the high byte, so a switch time of 5 is 0x0500. Switches
    // use the same place with 00 for on and 01 for off.
    EXPECT_EQ(ValueOf(sent, 0x80), 0x0500);  // switch time, both directions checked
    EXPECT_EQ(ValueOf(sent, 0x84), 0x0000);
    EXPECT_EQ(ValueOf(sent, 0x86), 0x0100);  // outer-fan alarm off
}

TEST_F(ParamPageOnTheLine, SmallestAndLargestWritesReachTheLineInOrder) {
    engineerMode = 1;
    {
        ChangeState([](DeviceState& s) { s.paramFlags = 0; });
        // The first page lives in its own block, so it is gone before the second one is built and
        // cannot react to that write.
        CParamDlg page(DefaultLink());
        EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
        EXPECT_EQ(CodesOf(Sent()), (std::vector<int>{0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x98,
                                                     0x99, 0x9A, 0x9B}));
    }
    unit->ClearReceivedFrames();
    factoryMode = 1;
    ChangeState([](DeviceState& s) { s.paramFlags = DEFAULT_PARAM_FLAGS; });
    CParamDlg page(DefaultLink());
    // The unit refuses pole code 0, so pick both before a factory write.
    auto* inner = ControlById<QComboBox>(&page, IDC_P_INNER_POLES);
    inner->setFocus();
    // From no selection, Down picks the first entry, code 1, and End picks the last outer entry,
    // code 3. They are expected below as 0x0100 and 0x0300.
    QTest::keyClick(inner, Qt::Key_Down);
    auto* outer = ControlById<QComboBox>(&page, IDC_P_OUTER_POLES);
    outer->setFocus();
    QTest::keyClick(outer, Qt::Key_End);
    Click(page, IDC_P_THERMAL_PROTECT);
    Type(page, 1160, "-1.5");
    Type(page, 1141, "57.25");
    EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
    const std::vector<SentParameter> sent = Sent();
    EXPECT_EQ(CodesOf(sent), kAllCodes);
    EXPECT_EQ(ValueOf(sent, 0x81), 0x0100);
    EXPECT_EQ(ValueOf(sent, 0x82), 0x0300);
    EXPECT_EQ(ValueOf(sent, 0x8A), 0x0000);
    // The correction is sent in tenths as a signed byte: -1.5 is -15, which is 0xF1, placed in the
    // high byte.
    EXPECT_EQ(ValueOf(sent, 0x8C), 0xF100);
    EXPECT_EQ(ValueOf(sent, 0x9F), 5725);
    EXPECT_EQ(unit->Snapshot().Record().overVoltage, 5725);
}

TEST_F(ParamPageOnTheLine, ACollectDuringAWriteLeavesTheRunningWriteAlone) {
    engineerMode = 1;
    CParamDlg page(DefaultLink());
    QSignalSpy outcomes(&page, &CParamDlg::LinkOutcome);
    Click(page, IDC_P_WRITE);
    std::vector<int> queued;
    // Copied now because the collect below refills the page's own list with fewer codes.
    for (const std::uint8_t* code = page.WriteCodes(); *code != 0; ++code) queued.push_back(*code);
    // The EEPROM dump pulls the edits in while the write is still on the line.
    ChangeState([&page](DeviceState& s) {
        s.paramFlags = 0;
        // ChangeState() already holds stateLock, which is what CollectParameters() requires of its
        // caller.
        page.CollectParameters();
    });
    ASSERT_TRUE(outcomes.wait(20000));
    EXPECT_EQ(outcomes.at(0).at(0).value<quintptr>(), kWriteDone);
    // The frames must match the list as it stood at the click, so a running write may not depend
    // on a buffer that a later collect overwrites.
    EXPECT_EQ(CodesOf(Sent()), queued);
}

TEST_F(ParamPageOnTheLine, ASecondWriteDuringTheFirstSendsOnlyRealCodes) {
    engineerMode = 1;
    SimFaultSettings slow;
    slow.latencyMs = 30;  // the first write is still on the line when the second is pressed
    unit->SetFaults(slow);
    CParamDlg page(DefaultLink());
    QSignalSpy outcomes(&page, &CParamDlg::LinkOutcome);
    const auto queuedCodes = [&page] {
        std::vector<int> codes;
        for (const std::uint8_t* code = page.WriteCodes(); *code != 0; ++code)
            codes.push_back(*code);
        return codes;
    };
    Click(page, IDC_P_WRITE);
    const std::vector<int> first = queuedCodes();
    QElapsedTimer clock;
    // Two frames on the line prove that the first write is under way; pressing again earlier would
    // test two queued lists instead of an overlap.
    clock.start();
    while (unit->ReceivedFrames().size() < 2 && clock.elapsed() < 10000) QTest::qWait(5);
    ASSERT_TRUE(Checked(page, IDC_P_HEATING));
    // Without heating the codes 0x90, 0x91 and 0x80 drop out, leaving 21 instead of 24. If both
    // writes shared one buffer, the longer one would run into the shorter list's closing 0.
    Click(page, IDC_P_HEATING);  // fewer codes in the second write
    Click(page, IDC_P_WRITE);
    const std::vector<int> second = queuedCodes();
    ASSERT_LT(second.size(), first.size());
    ASSERT_LT(unit->ReceivedFrames().size(), first.size()) << "the first write ended too soon";

    // Both outcomes may arrive in one wait or in two, so the loop goes on until there are two or a
    // wait times out.
    while (outcomes.size() < 2 && outcomes.wait(20000)) {
    }
    ASSERT_EQ(outcomes.size(), 2);
    for (const QList<QVariant>& outcome : outcomes)
        EXPECT_EQ(outcome.at(0).value<quintptr>(), kWriteDone);
    std::vector<int> both = first;
    both.insert(both.end(), second.begin(), second.end());
    // The two lists must appear whole and one after the other, with no mixing and no code sent
    // twice or lost.
    EXPECT_EQ(CodesOf(Sent()), both);
}

// A full poll (at Start, or after a failure) reads the parameter block into DeviceState;
// a write pressed while it runs still sends what was typed, not what that read brings in.
TEST_F(ParamPageOnTheLine, AWriteDuringAFullPollSendsTheTypedValues) {
    engineerMode = 1;
    CParamDlg page(DefaultLink());
    Type(page, IDC_P_SET_POINT, "21.25");
    Type(page, 1123, "41");
    SimFaultSettings slow;
    slow.latencyMs = 150;
    unit->SetFaults(slow);
    // The worker runs these commands in order until the closing 0. 0x6047 is the one that reads
    // the parameter block and so replaces the values in the shared state.
    const std::uint16_t fullPoll[] = {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0};
    EnqueueCyclic(fullPoll, nullptr, LIST_FULL_POLL, 60000);
    WakeWorker();
    // One received frame shows the poll has begun, so the write is pressed in the middle of it.
    ASSERT_TRUE(unit->WaitForFrames(1, 5000));

    EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
    const std::vector<std::string> frames = unit->ReceivedFrames();
    // Gives the position of the first frame with that command, or the number of frames if there is
    // none. A missing poll read therefore fails the ordering check below.
    const auto cid2At = [&frames](const char* code) {
        return std::find_if(
                   frames.begin(), frames.end(),
                   [code](const std::string& frame) { return frame.compare(5, 4, code) == 0; }) -
               frames.begin();
    };
    ASSERT_LT(cid2At("6047"), cid2At("6049")) << "the poll read the block before the write";
    const std::vector<SentParameter> sent = Sent();
    EXPECT_EQ(ValueOf(sent, 0x8E), 2125);
    EXPECT_EQ(ValueOf(sent, 0x98), 4100);
    const DeviceState held = unit->Snapshot().Record();
    EXPECT_EQ(held.coolOnPoint, 2125);
    EXPECT_EQ(held.emergencyOnPoint, 4100);
}

// A switch set after the page showed the unit's block is sent as set, though a poll's
// read has brought the unit's own value back into DeviceState before the page shows it.
TEST_F(ParamPageOnTheLine, AWriteAfterAPollsReadSendsTheSwitchesAsShown) {
    engineerMode = 1;
    CParamDlg page(DefaultLink());
    // Brings the page in line with the unit, so the click that follows makes the one difference
    // between them.
    ASSERT_EQ(RunList(page, IDC_P_READ), kReadDone);
    const bool unitHas = Checked(page, IDC_P_INNER_FAN_ALARM);
    Click(page, IDC_P_INNER_FAN_ALARM);
    ASSERT_NE(Checked(page, IDC_P_INNER_FAN_ALARM), unitHas);
    // Frames are counted from here because the earlier read is already in the total. The poll adds
    // six, one for each command before the closing 0.
    const std::size_t before = unit->ReceivedCount();
    const std::uint16_t fullPoll[] = {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0};
    EnqueueOneShot(fullPoll, nullptr, LIST_FULL_POLL);
    WakeWorker();
    ASSERT_TRUE(unit->WaitForFrames(before + 6, 5000));
    ASSERT_EQ(Checked(page, IDC_P_INNER_FAN_ALARM), !unitHas) << "the page still shows the choice";

    EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
    // On the wire 00 enables.
    EXPECT_EQ(ValueOf(Sent(), 0x85), unitHas ? 0x0100 : 0x0000);
    EXPECT_EQ((unit->Snapshot().Record().paramFlags & PF_INNER_FAN_ALARM) != 0, !unitHas);
}

TEST_F(ParamPageOnTheLine, ATechniciansWriteWarnsAndNeitherStoresNorSends) {
    CParamDlg page(DefaultLink());
    Type(page, 1123, "41");
    QString shown;
    // The warning blocks inside Click(), so the callback that reads and closes it is queued
    // beforehand.
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    Click(page, IDC_P_WRITE);
    EXPECT_EQ(shown, "Warning|Engineers only");
    // 3500 is the start value; the typed 41 would have been stored as 4100. The empty code list
    // below shows that the refusal comes before anything is collected.
    EXPECT_EQ(Snapshot().emergencyOnPoint, 3500);
    EXPECT_EQ(page.WriteCodes()[0], 0);
    // A read behind it proves the line is live: only its frame arrives.
    EXPECT_EQ(RunList(page, IDC_P_READ), kReadDone);
    const std::vector<std::string> frames = unit->ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(5, 4), "6047");
}

TEST_F(ParamPageOnTheLine, NonNumericTextIsSentAsZeroAndStaysShown) {
    engineerMode = 1;
    CParamDlg page(DefaultLink());
    Type(page, 1123, "abc");
    EXPECT_EQ(RunList(page, IDC_P_WRITE), kWriteDone);
    // Text without a leading number converts to 0, and this is written like any other value. The
    // edit is not refreshed after a write, so the user still sees what was typed.
    EXPECT_EQ(ValueOf(Sent(), 0x98), 0);
    EXPECT_EQ(unit->Snapshot().Record().emergencyOnPoint, 0);
    EXPECT_EQ(Text(page, 1123), "abc");
}

TEST_F(ParamPageOnTheLine, AFailedReadLeavesTheEditsAndIsForwarded) {
    CParamDlg page(DefaultLink());
    // Reading needs no engineer mode, so this test leaves it off.
    Type(page, 1010, "21.5");
    Type(page, 1135, "xyz");
    SimFaultSettings silent;
    silent.silent = true;
    // A silent unit never answers, so the read ends in failure. With no new block to show, the
    // page must keep even text that is not a number, and its progress bar must stand at 0.
    unit->SetFaults(silent);
    EXPECT_EQ(RunList(page, IDC_P_READ), (3u << 16) | 4u);
    EXPECT_EQ(Text(page, 1010), "21.5");
    EXPECT_EQ(Text(page, 1135), "xyz");
    EXPECT_EQ(ControlById<QProgressBar>(&page, IDC_P_READ_PROGRESS)->value(), 0);
}

}  // namespace
