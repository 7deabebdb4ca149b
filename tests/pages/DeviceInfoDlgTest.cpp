// Device information page: what it shows from DeviceState, what it stores, and what its
// commands put on the line of the simulated unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/ImageList.h"
#include "controls/ImageStatic.h"
#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "pages/DeviceInfoDlg.h"
#include "pages/PageHelpers.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"
#include "sim/PtyHost.h"
#include "tests/pages/support/KeyEchoLanguage.h"
#include "tests/pages/support/TemplateRects.h"

namespace {

// Given to the language fixture and, in the tests on the line, to the simulated unit as well, so
// that both sides of a factory reset agree on the text.
constexpr const char* kResetCode = "k3y0f7test9z";

// Every key the tests read back, each with itself as its text.
constexpr const char* kKeys[] = {
    "IDC_STATIC_I11",  "IDC_STATIC_I12",  "IDC_STATIC_I13",  "IDC_STATIC_I14",  "IDC_STATIC_I15",
    "IDC_STATIC_I20",  "IDC_STATIC_I27",  "IDC_STATIC_I37",  "IDC_STATIC_I48",  "IDC_STATIC_I55",
    "IDC_BUTTON_I1",   "IDC_BUTTON_I4",   "IDC_STATIC_I30a", "IDC_STATIC_I30b", "IDC_STATIC_I31a",
    "IDC_STATIC_I31b", "IDC_STATIC_I31c", "IDC_STATIC_I32a", "IDC_STATIC_I32b", "IDC_STATIC_I33a",
    "IDC_STATIC_I33b", "IDC_STATIC_I34a", "IDC_STATIC_I34b", "IDC_STATIC_I35a", "IDC_STATIC_I35b",
    "IDC_STATIC_I36a", "IDC_STATIC_I36b", "IDC_BUTTON_I5a",  "IDC_BUTTON_I5b",  "IDC_BUTTON_I7a",
    "IDC_BUTTON_I7b",  "IDC_STATIC_I56c",
};

class DeviceInfoPage : public ::testing::Test {
protected:
    // The three mode flags are globals that decide what a page enables. A test that needs one sets
    // it before it builds its page, or before the click that depends on it.
    void SetUp() override {
        engineerMode = 0;
        factoryMode = 0;
        eepromButtonEnabled = 0;
        ResetDeviceState();
    }

    // Changes the state only; the page shows nothing of it until the test calls UpdateRunData() or
    // UpdateIdentity(). The change runs with stateLock held and must not lock it again, as
    // std::mutex is not recursive.
    static void SetState(const std::function<void(DeviceState&)>& change) {
        std::lock_guard<std::mutex> lock(stateLock);
        change(deviceState);
    }

    static int Lamp(QWidget* page, int id) {
        return ControlById<CImageStatic>(page, id)->GetImage();
    }
    // Labels, edits, buttons and lamps all carry a Qt property named text, so one helper reads
    // them all.
    static QString Text(QWidget* page, int id) {
        return ControlById(page, id)->property("text").toString();
    }

    KeyEchoLanguage language{kKeys, kResetCode};
};

TEST_F(DeviceInfoPage, StartUpShowsZerosGreyLampsUntilTheFirstReadingThenItsColours) {
    CDeviceInfoDlg page(DefaultLink());
    for (int id : {1059, 1064, 1063, 1065}) EXPECT_EQ(Text(&page, id), "0.00") << id;
    EXPECT_EQ(Text(&page, 1068), "0");
    EXPECT_EQ(Text(&page, 1071), "0.0");
    const QList<CImageStatic*> lamps = page.findChildren<CImageStatic*>();
    ASSERT_EQ(lamps.size(), 19);
    // Drawing again must not count as a reading: the state still holds zeros nobody measured, and
    // green lamps would claim that there are no alarms.
    page.ShowRunData();  // as a language change does: still nothing measured
    for (const CImageStatic* lamp : lamps) {
        EXPECT_EQ(lamp->GetImage(), LAMP_GREY) << lamp->text().toStdString();
        EXPECT_EQ(lamp->accessibleDescription(), "IDC_STATIC_I56c");
    }

    // Now the same zeros count as measured. Twelve lamps with clear alarm bits turn green, four
    // status lamps stay grey and three are green because their bit is clear: 19 in all, every lamp
    // on the page.
    page.UpdateRunData();
    for (int id : {1023, 1024, 1091, 1026, 1028, 1029, 1030, 1031, 1032, 1027, 1057, 1056})
        EXPECT_EQ(Lamp(&page, id), LAMP_GREEN) << id;
    for (int id : {1034, 1035, 1025, 1036}) EXPECT_EQ(Lamp(&page, id), LAMP_GREY) << id;
    for (int id : {1055, 1033, 1058}) EXPECT_EQ(Lamp(&page, id), LAMP_GREEN) << id;
    EXPECT_EQ(Text(&page, 1034), "IDC_STATIC_I32b");
    EXPECT_EQ(Text(&page, 1058), "IDC_STATIC_I30a");
    EXPECT_EQ(Text(&page, IDC_POWER), "IDC_BUTTON_I5b");
    EXPECT_EQ(Text(&page, IDC_START_SIMULATION), "IDC_BUTTON_I7a");
    // Identity stays empty until the first full poll; the simulation row too.
    for (int id : {IDC_MANUFACTURER, IDC_SERIAL_NUMBER, IDC_HARDWARE_VERSION, IDC_REMAINING_TIME,
                   IDC_ACTUAL_TEMP})
        EXPECT_TRUE(Text(&page, id).isEmpty()) << id;
    EXPECT_EQ(Text(&page, 1074), "IDC_STATIC_I11");
    EXPECT_EQ(Text(&page, 1026), "IDC_STATIC_I48");
}

TEST_F(DeviceInfoPage, ControlsSitAtTheirTemplateRectangles) {
    // Every control the template places, in dialog units; 0 leaves a size to the style.
    const TemplateRect rects[] = {
        {1081, 0, 0, 15, 0},       {1074, 15, 0, 424, 13},    {1072, 22, 22, 69, 13},
        {1073, 94, 22, 101, 13},   {1076, 203, 22, 69, 13},   {1075, 277, 22, 52, 13},
        {1083, 335, 22, 47, 13},   {1085, 383, 22, 33, 13},   {1080, 22, 45, 69, 13},
        {1079, 94, 45, 100, 13},   {1078, 203, 45, 69, 13},   {1077, 276, 45, 51, 13},
        {1092, 335, 45, 47, 13},   {1090, 383, 45, 33, 13},   {1082, 22, 68, 69, 13},
        {1088, 94, 69, 69, 0},     {1087, 191, 68, 43, 13},   {1086, 277, 65, 72, 16},
        {1181, 460, 19, 61, 16},   {1093, 460, 42, 61, 16},   {1089, 460, 65, 61, 16},
        {1095, 0, 95, 10, 0},      {1173, 15, 94, 556, 13},   {1000, 22, 112, 53, 13},
        {1059, 76, 112, 40, 13},   {1069, 123, 112, 13, 13},  {1020, 158, 112, 70, 13},
        {1067, 236, 112, 40, 13},  {1062, 284, 112, 23, 13},  {1001, 329, 112, 53, 13},
        {1063, 390, 112, 40, 13},  {1060, 437, 112, 13, 13},  {1022, 453, 112, 53, 13},
        {1071, 509, 112, 40, 13},  {1084, 552, 112, 13, 13},  {1006, 22, 133, 53, 13},
        {1064, 76, 133, 40, 13},   {1186, 123, 133, 13, 13},  {1021, 158, 133, 70, 13},
        {1068, 236, 133, 40, 13},  {1066, 284, 133, 25, 13},  {1019, 329, 133, 53, 13},
        {1065, 390, 133, 40, 13},  {1061, 437, 133, 13, 13},  {1094, 0, 160, 15, 0},
        {1174, 15, 158, 556, 13},  {1058, 22, 174, 103, 13},  {1034, 141, 174, 103, 13},
        {1055, 260, 174, 103, 13}, {1033, 379, 174, 103, 13}, {1025, 22, 194, 103, 13},
        {1035, 141, 194, 103, 13}, {1036, 260, 194, 103, 13}, {1097, 0, 223, 15, 0},
        {1175, 15, 221, 556, 13},  {1027, 22, 237, 103, 13},  {1023, 141, 237, 103, 13},
        {1057, 260, 237, 103, 13}, {1028, 379, 237, 103, 13}, {1031, 22, 260, 103, 13},
        {1024, 141, 260, 103, 13}, {1056, 260, 260, 103, 13}, {1029, 379, 260, 103, 13},
        {1032, 22, 283, 103, 13},  {1091, 141, 283, 103, 13}, {1026, 260, 283, 103, 13},
        {1030, 379, 283, 103, 13}, {1096, 0, 312, 15, 0},     {1048, 14, 312, 59, 13},
        {1037, 74, 312, 56, 13},   {1158, 136, 312, 42, 13},  {1038, 188, 312, 58, 13},
        {1159, 254, 312, 31, 13},  {1039, 316, 312, 58, 13},  {1160, 378, 312, 31, 13},
        {1161, 446, 305, 43, 20},  {1162, 504, 305, 39, 20},
    };
    CDeviceInfoDlg page(DefaultLink());
    ExpectTemplateRects(page, QSize(600, 334), rects);
}

TEST_F(DeviceInfoPage, HeadingsLabelsLampsAndEditsHaveTheirColours) {
    const QColor white(255, 255, 255);
    const QColor headingBk(192, 192, 255);
    const QColor navy(0, 0, 128);
    CDeviceInfoDlg page(DefaultLink());
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QImage shot = page.grab().toImage();
    // The grabbed image is in device pixels while geometry is in logical ones, so the point is
    // multiplied by the pixel ratio before it is looked up.
    const auto pixel = [&](int id, int dx, int dy) {  // inside the control, from its top left
        const QWidget* control = ControlById(&page, id);
        const QPoint at = control->geometry().topLeft() + QPoint(dx, dy);
        return QColor(shot.pixel(at * shot.devicePixelRatio()));
    };
    // Two pixels in from the right edge and one from the top, the tests expect background and no
    // lettering.
    const auto rightEdge = [&](int id) { return ControlById(&page, id)->width() - 2; };
    for (int id : {1074, 1173, 1174, 1175, 1048}) {
        QWidget* heading = ControlById(&page, id);
        EXPECT_EQ(heading->palette().color(QPalette::WindowText), navy) << id;
        EXPECT_EQ(heading->font().pixelSize(), 16) << id;
        EXPECT_EQ(heading->font().weight(), QFont::DemiBold) << id;
        EXPECT_EQ(pixel(id, rightEdge(id), 1), headingBk) << id;  // drawn, not just set
    }
    // The palette gives only the intended colour; the pixel checks after it show what is really
    // painted, lamps included.
    EXPECT_EQ(page.palette().color(QPalette::Window), white);
    for (int id : {1072, 1059, 1069, 1037, 1159})
        EXPECT_EQ(pixel(id, rightEdge(id), 1), white) << id;
    for (int id : {1058, 1027, 1030}) EXPECT_EQ(pixel(id, rightEdge(id), 1), white) << id;  // lamps
    for (int id : {IDC_MANUFACTURER, IDC_SOFTWARE_NAME, IDC_SOFTWARE_VERSION, IDC_DEVICE_NAME,
                   IDC_HARDWARE_VERSION})
        EXPECT_EQ(ControlById(&page, id)->palette().color(QPalette::Base), white) << id;
    // Editable edits and buttons keep the system colours.
    const QPalette system = QApplication::palette();
    for (int id : {IDC_SERIAL_NUMBER, IDC_SIMULATED_TEMP, IDC_REMAINING_TIME})
        EXPECT_EQ(ControlById(&page, id)->palette().color(QPalette::Base),
                  system.color(QPalette::Base))
            << id;
    EXPECT_EQ(ControlById(&page, IDC_POWER)->palette().color(QPalette::Button),
              system.color(QPalette::Button));
}

TEST_F(DeviceInfoPage, MeasuredValuesAlarmAndStatusLampsFollowTheState) {
    CDeviceInfoDlg page(DefaultLink());
    // Temperature and voltage are held in hundredths (-1234 is -12.34, 4805 is 48.05), the drive
    // in tenths of a percent (999 is 99.9), and the fan speed is shown as it is.
    SetState([](DeviceState& s) {
        s.returnAirTemp = -1234;
        s.supplyVoltage = 4805;
        s.innerFanSpeed = 2450;
        s.tecPercent = 999;
        s.alarmBits = AL_LOW_TEMP | AL_PROTECT_SENSOR_FAULT;
        s.statusBits = ST_OUTER_FAN | ST_H2_MODE | ST_SYSTEM_OFF | ST_SELF_TEST;
    });
    page.UpdateRunData();
    EXPECT_EQ(Text(&page, 1059), "-12.34");
    EXPECT_EQ(Text(&page, 1063), "48.05");
    EXPECT_EQ(Text(&page, 1067), "2450");
    EXPECT_EQ(Text(&page, 1071), "99.9");
    EXPECT_EQ(Lamp(&page, 1024), LAMP_RED);
    EXPECT_EQ(Lamp(&page, 1056), LAMP_RED);
    // The counterpart to the two red lamps: an alarm whose bit is clear stays green while others
    // are raised.
    EXPECT_EQ(Lamp(&page, 1023), LAMP_GREEN);
    EXPECT_EQ(Lamp(&page, 1034), LAMP_GREEN);
    EXPECT_EQ(Text(&page, 1034), "IDC_STATIC_I32a");
    EXPECT_EQ(Lamp(&page, 1055), LAMP_YELLOW);
    EXPECT_EQ(Text(&page, 1055), "IDC_STATIC_I34b");
    EXPECT_EQ(Lamp(&page, 1033), LAMP_YELLOW);
    EXPECT_EQ(Text(&page, 1033), "IDC_STATIC_I36a");
    // With ST_SYSTEM_OFF set this lamp goes grey and the power button changes its caption, as the
    // button now offers the opposite action.
    EXPECT_EQ(Lamp(&page, 1058), LAMP_GREY);
    EXPECT_EQ(Text(&page, 1058), "IDC_STATIC_I30b");
    EXPECT_EQ(Text(&page, IDC_POWER), "IDC_BUTTON_I5a");
}

// The sign counts only while ST_TEC is set: -1 gives green, 0 grey and 1 yellow, each with its own
// text. Without the bit the lamp is grey whatever the percentage, even if a drive value is still
// in the state.
TEST_F(DeviceInfoPage, TecLampFollowsTheSignOfTheDrive) {
    struct Case {
        std::uint16_t status;
        std::int16_t percent;
        int lamp;
        const char* key;
    };
    const Case cases[] = {
        {ST_TEC, -1, LAMP_GREEN, "IDC_STATIC_I31b"}, {ST_TEC, 0, LAMP_GREY, "IDC_STATIC_I31a"},
        {ST_TEC, 1, LAMP_YELLOW, "IDC_STATIC_I31c"}, {0, 1, LAMP_GREY, "IDC_STATIC_I31a"},
        {0, -1, LAMP_GREY, "IDC_STATIC_I31a"},
    };
    CDeviceInfoDlg page(DefaultLink());
    for (const Case& c : cases) {
        SetState([&](DeviceState& s) {
            s.statusBits = c.status;
            s.tecPercent = c.percent;
        });
        page.UpdateRunData();
        EXPECT_EQ(Lamp(&page, 1025), c.lamp) << c.percent << " status " << c.status;
        EXPECT_EQ(Text(&page, 1025), c.key) << c.percent << " status " << c.status;
    }
}

TEST_F(DeviceInfoPage, SimulationRowShowsMinutesAndSecondsAndKeepsTheLastValues) {
    CDeviceInfoDlg page(DefaultLink());
    // Seconds become minutes and seconds without hours: 125 is 2 × 60 + 5, and 6000 runs on to 100
    // minutes. 59 comes last because its text is the one that must survive the end of the test
    // run.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {125, "02:05"}, {6000, "100:00"}, {59, "00:59"}};
    for (const auto& [seconds, shown] : cases) {
        SetState([](DeviceState& s) {
            s.simulationActive = 1;
            s.actualTemp = 2550;
        });
        SetState([&](DeviceState& s) { s.simulationRemaining = seconds; });
        page.UpdateRunData();
        EXPECT_EQ(Text(&page, IDC_REMAINING_TIME), shown);
    }
    EXPECT_EQ(Text(&page, IDC_ACTUAL_TEMP), "25.50");
    EXPECT_EQ(Text(&page, IDC_START_SIMULATION), "IDC_BUTTON_I7b");

    // The unit reports zeros once the simulation is over. The row must keep 00:59 and 25.50
    // instead of showing them; only the button's caption goes back.
    SetState([](DeviceState& s) {
        s.simulationActive = 0;
        s.simulationRemaining = 0;
        s.actualTemp = 0;
    });
    page.UpdateRunData();
    EXPECT_EQ(Text(&page, IDC_REMAINING_TIME), "00:59");
    EXPECT_EQ(Text(&page, IDC_ACTUAL_TEMP), "25.50");
    EXPECT_EQ(Text(&page, IDC_START_SIMULATION), "IDC_BUTTON_I7a");
}

TEST_F(DeviceInfoPage, IdentityIsShownAndTypedEditsAreStoredBack) {
    // Set before the page is built. Otherwise the name and hardware version edits would be
    // read-only and the key clicks below would change nothing.
    eepromButtonEnabled = 1;
    CDeviceInfoDlg page(DefaultLink());
    SetState([](DeviceState& s) {
        std::strcpy(s.manufacturerName, "Frostline Ltd");
        std::strcpy(s.deviceName, "TEC-300");
        std::strcpy(s.serialNumber, "SN0001");
        // The high byte is the major and the low byte the minor number, both shown in decimal:
        // 0x020A reads 2.10, not 2.A.
        s.softwareVersion = 0x0103;
        s.hardwareVersion = 0x020A;
    });
    page.UpdateIdentity();
    EXPECT_EQ(Text(&page, IDC_MANUFACTURER), "Frostline Ltd");
    EXPECT_EQ(Text(&page, IDC_SOFTWARE_VERSION), "1.3");
    EXPECT_EQ(Text(&page, IDC_HARDWARE_VERSION), "2.10");

    auto* name = ControlById<QLineEdit>(&page, IDC_DEVICE_NAME);
    name->clear();
    QTest::keyClicks(name, "NEW-NAME");
    auto* version = ControlById<QLineEdit>(&page, IDC_HARDWARE_VERSION);
    version->clear();
    QTest::keyClicks(version, "3.7");
    {
        // StoreIdentityEdits() is called with stateLock already held, and the checks read
        // deviceState under the same lock.
        std::lock_guard<std::mutex> lock(stateLock);
        page.StoreIdentityEdits();
        EXPECT_STREQ(deviceState.deviceName, "NEW-NAME");
        // An edit nobody touched is stored as it was shown, so the serial number must come through
        // unchanged.
        EXPECT_STREQ(deviceState.serialNumber, "SN0001");
        EXPECT_EQ(deviceState.hardwareVersion, 0x0307);
    }
    // Through the edit as well: shown then stored gives the version back.
    for (int major : {0, 2, 10, 255}) {
        for (int minor = 0; minor < 256; ++minor) {
            SetState([&](DeviceState& s) {
                s.hardwareVersion = static_cast<std::uint16_t>(major << 8 | minor);
            });
            page.UpdateIdentity();
            // Taken only now, because SetState locks the same mutex itself. It is released at the
            // end of each pass, before the next SetState.
            std::lock_guard<std::mutex> lock(stateLock);
            page.StoreIdentityEdits();
            ASSERT_EQ(deviceState.hardwareVersion, major << 8 | minor);
        }
    }
}

TEST_F(DeviceInfoPage, UnitTextsAreShownAndStoredInTheChineseCodePage) {
    eepromButtonEnabled = 1;
    CDeviceInfoDlg page(DefaultLink());
    SetState([](DeviceState& s) {
        // Two characters of two bytes each. The state holds the unit's own bytes; conversion to
        // and from Unicode happens at the page's edits.
        std::strcpy(s.deviceName, "\xC9\xE8\xB1\xB8");
        std::strcpy(s.manufacturerName, "Frost \xC9\xE8\xB1\xB8 Ltd");
    });
    page.UpdateIdentity();
    EXPECT_EQ(Text(&page, IDC_DEVICE_NAME), QString::fromUtf8("设备"));
    EXPECT_EQ(Text(&page, IDC_MANUFACTURER), QString::fromUtf8("Frost 设备 Ltd"));

    auto* name = ControlById<QLineEdit>(&page, IDC_DEVICE_NAME);
    const std::pair<const char*, const char*> typed[] = {
        {"设备A",
         "\xC9\xE8\xB1\xB8"
         "A"},
        // 16 characters of two bytes: the 31-byte field takes 15 of them whole.
        {"设备设备设备设备设备设备设备设备",
         "\xC9\xE8\xB1\xB8\xC9\xE8\xB1\xB8\xC9\xE8\xB1\xB8\xC9\xE8\xB1\xB8\xC9\xE8\xB1\xB8"
         "\xC9\xE8\xB1\xB8\xC9\xE8\xB1\xB8\xC9\xE8"},
    };
    for (const auto& [text, bytes] : typed) {
        name->clear();
        // Chinese arrives from the input method as committed text.
        name->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8(text));
        QApplication::sendEvent(name, &commit);
        // The edit must have accepted the whole text, so that any cut seen below was made while
        // storing and not while typing.
        ASSERT_EQ(name->text(), QString::fromUtf8(text));
        std::lock_guard<std::mutex> lock(stateLock);
        page.StoreIdentityEdits();
        EXPECT_STREQ(deviceState.deviceName, bytes) << text;
    }
}

TEST(UnitText, EncodesWholeCharactersWithinTheByteLimitAndNeverAsQuestionMarks) {
    struct Case {
        QString text;
        std::size_t maxBytes;
        const char* bytes;
    };
    const Case cases[] = {
        {QString::fromUtf8("设备"), 4, "\xC9\xE8\xB1\xB8"},
        {QString::fromUtf8("设备"), 3, "\xC9\xE8"},  // the second would be split
        {QString::fromUtf8("a设备"), 2, "a"},
        {QString::fromUtf8("€ ü"), 8, "\xA2\xE3 \xA8\xB9"},
        {QString::fromUtf8("😀x"), 5, "\x94\x39\xFC\x36x"},  // four bytes, one character
        {QString::fromUtf8("😀x"), 3, ""},
        {QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), 8,
         "ab"},  // half a pair is no character
        {QStringLiteral("SN-0042"), 19, "SN-0042"},
    };
    for (const Case& c : cases) {
        char out[32];
        // Filled with a byte that is not zero, so a missing terminator shows up: EXPECT_STREQ
        // would read on into the filling.
        std::memset(out, 0x55, sizeof out);
        const std::size_t n = ToUnitText(c.text, out, c.maxBytes);
        EXPECT_EQ(n, std::strlen(c.bytes)) << c.text.toStdString();
        EXPECT_STREQ(out, c.bytes) << c.text.toStdString();
        // Only the cases with a limit of 8 or more have room for their whole text, so only they
        // can be turned back and compared. The lone surrogate is gone by then, which leaves ab.
        if (c.maxBytes >= 8) {
            // The full 32 bytes are passed, so decoding has to stop at the terminator and not run
            // into the filling after it.
            EXPECT_EQ(FromUnitText(out, sizeof out),
                      c.text.contains(QChar(0xD800)) ? QStringLiteral("ab") : c.text);
        }
    }
}

// Parsing never fails. A part that is empty or not a number counts as 0 (x.5 gives 0x0005), blanks
// around the digits are accepted and a third part is ignored. In 1.300 the minor does not fit a
// byte: 300 is 0x12C and the result is 0x012C, so the major stays 1.
TEST(HardwareVersionText, ParsesMajorDotMinor) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"2.10", 0x020A},  {"37", 0x0007},     {"", 0},           {"1.", 0x0100}, {"x.5", 0x0005},
        {"1.300", 0x012C}, {" 4 . 2", 0x0402}, {"1.2.3", 0x0102},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseHardwareVersion(text), value) << text;
}

TEST(HardwareVersionText, EveryVersionShownThenParsedComesBack) {
    // The counter is wider than 16 bits on purpose; a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (unsigned version = 0; version <= 0xFFFF; ++version) {
        const auto v = static_cast<std::uint16_t>(version);
        // ASSERT stops at the first mismatch instead of reporting up to 65536 of them.
        ASSERT_EQ(ParseHardwareVersion(VersionText(v)), v) << VersionText(v).toStdString();
    }
}

TEST_F(DeviceInfoPage, IdentityEditsAreWritableOnlyWithTheEepromCode) {
    for (int enabled : {0, 1}) {
        // Each value gets a page of its own, built after the flag is set. The serial edit stays
        // writable and the manufacturer read-only in both cases, so the flag must not reach them.
        eepromButtonEnabled = enabled;
        CDeviceInfoDlg page(DefaultLink());
        EXPECT_EQ(ControlById<QLineEdit>(&page, IDC_DEVICE_NAME)->isReadOnly(), enabled == 0);
        EXPECT_EQ(ControlById<QLineEdit>(&page, IDC_HARDWARE_VERSION)->isReadOnly(), enabled == 0);
        EXPECT_FALSE(ControlById<QLineEdit>(&page, IDC_SERIAL_NUMBER)->isReadOnly());
        EXPECT_TRUE(ControlById<QLineEdit>(&page, IDC_MANUFACTURER)->isReadOnly());
    }
}

TEST_F(DeviceInfoPage, SerialButtonOnlyInFactoryModeAndSkipButtonNever) {
    for (int mode : {0, 1}) {
        factoryMode = mode;
        CDeviceInfoDlg page(DefaultLink());
        // isVisible() is false for every child of a page that is not shown, so without this the
        // checks for a hidden button would prove nothing.
        page.show();
        EXPECT_EQ(ControlById(&page, IDC_SET_SERIAL)->isVisible(), mode == 1);
        EXPECT_FALSE(ControlById(&page, IDC_SKIP_SELF_TEST)->isVisible());
    }
}

// Longer than the 16 characters the edit lets a user enter. With its terminator it takes 20 bytes,
// the length in which a serial number is sent.
constexpr const char* kLongSerial = "SN-2024-0000012345Z";  // 19 characters, as a unit reports it

TEST_F(DeviceInfoPage, SerialEditLimitsTypingAndPastingToSixteenButShowsTheUnitsTextWhole) {
    CDeviceInfoDlg page(DefaultLink());
    auto* serial = ControlById<QLineEdit>(&page, IDC_SERIAL_NUMBER);
    // Twenty letters are typed and the last four, Q to T, are refused.
    QTest::keyClicks(serial, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(serial->text(), "ABCDEFGHIJKLMNOP");

    // Pasted: as much as fits, where the cursor is.
    QApplication::clipboard()->setText("0123456789");
    serial->clear();
    QTest::keyClicks(serial, "SN-");
    // The cursor stands after the S. The first paste adds ten characters to the three, making 13;
    // the second has room for three more, so only 012 goes in and N- stays at the end.
    serial->setCursorPosition(1);
    for (int i = 0; i < 2; ++i) QTest::keyClick(serial, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(serial->text(), "S0123456789012N-");

    SetState([](DeviceState& s) { std::strcpy(s.serialNumber, kLongSerial); });
    page.UpdateIdentity();
    // The limit applies to what the user enters, not to text set by the program.
    EXPECT_EQ(serial->text(), kLongSerial);
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // Emptied first, so that the text found afterwards can only have come from the edit.
        std::strcpy(deviceState.serialNumber, "");
        page.StoreIdentityEdits();
        EXPECT_STREQ(deviceState.serialNumber, kLongSerial);
    }
    // The unit's longer text takes no further character, typed or pasted, but may shrink.
    serial->setFocus();
    serial->end(false);
    QTest::keyClicks(serial, "X");
    QTest::keyClick(serial, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(serial->text(), kLongSerial);
    // Going from 19 to 18 characters still exceeds 16. An edit that only asked for the length
    // would refuse this and leave the user unable to shorten the text.
    QTest::keyClick(serial, Qt::Key_Backspace);
    EXPECT_EQ(serial->text(), QString(kLongSerial).chopped(1));
    serial->selectAll();
    QTest::keyClicks(serial, "NEW");
    EXPECT_EQ(serial->text(), "NEW");
}

TEST_F(DeviceInfoPage, OnlyTheSerialEditHasALengthLimit) {
    CDeviceInfoDlg page(DefaultLink());
    for (QLineEdit* edit : page.findChildren<QLineEdit*>()) {
        // 32767 is QLineEdit's default. A real maxLength would also cut text set by the program,
        // so the serial edit is limited by its validator instead.
        EXPECT_EQ(edit->maxLength(), 32767) << ControlId(edit);
        if (ControlId(edit) != IDC_SERIAL_NUMBER) {
            EXPECT_EQ(edit->validator(), nullptr) << ControlId(edit);
        }
    }
}

TEST_F(DeviceInfoPage, DeviceNumbersStayOneToNinetyNineAcrossLanguageChanges) {
    CDeviceInfoDlg page(DefaultLink());
    auto* list = ControlById<QComboBox>(&page, IDC_DEVICE_NUMBER);
    // Moved away from the first entry so that the reset to index 0 after reloading can be seen.
    list->setCurrentIndex(40);
    page.ReloadTexts();
    page.ReloadTexts();
    // Two reloads must refill the list and not append to it, which would give 297 entries. Index i
    // shows i + 1, in two digits.
    ASSERT_EQ(list->count(), 99);
    EXPECT_EQ(list->itemText(0), "01");
    EXPECT_EQ(list->itemText(6), "07");
    EXPECT_EQ(list->itemText(98), "99");
    EXPECT_EQ(list->currentIndex(), 0);
}

TEST_F(DeviceInfoPage, EscapeAndEnterNeitherCloseThePageNorPressAButton) {
    CDeviceInfoDlg page(DefaultLink());
    page.show();
    bool pressed = false;
    auto* power = ControlById<QPushButton>(&page, IDC_POWER);
    QObject::connect(power, &QPushButton::pressed, [&] { pressed = true; });
    auto* edit = ControlById<QLineEdit>(&page, IDC_SIMULATED_TEMP);
    edit->setFocus();
    // Each key is tried in an edit and then on the focused button, because a dialog may hand Enter
    // to a button and Escape closes it.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(edit, static_cast<Qt::Key>(key));
        power->setFocus();
        QTest::keyClick(power, static_cast<Qt::Key>(key));
    }
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(pressed);
}

// The page's commands through the engine to the simulated unit on a pseudo-terminal.
class DeviceInfoPageOnLine : public DeviceInfoPage {
protected:
    // No such port has to exist; the override in SetUp() leads this number to the pseudo-terminal
    // of the simulated unit.
    static constexpr std::uint16_t kUnitPort = 201;

    // The order matters: the host must run before its path can be entered as an override, and the
    // port must be set before the worker starts to use it. The page comes last and finds a working
    // line.
    void SetUp() override {
        DeviceInfoPage::SetUp();
        ResetLinkState();
        InstallLinkBridge();
        commPort.SetEnumerationRoots(EnumerationRoots{"", "/dev"});
        SimHostOptions options;
        options.baudRate = 0;
        options.timeScale = 0.0;
        options.resetCode = kResetCode;
        // The process id keeps test programs that run at the same time from taking each other's
        // link.
        options.linkPath = "/tmp/calyx-devpage-" + std::to_string(::getpid());
        host = std::make_unique<CPtyHost>(options);
        // If this fails the test body is skipped, but TearDown() still runs.
        ASSERT_TRUE(host->Start()) << host->Error();
        commPort.SetPortOverrides({PortMapEntry{kUnitPort, host->PortPath()}});
        {
            std::lock_guard<std::mutex> lock(queueLock);
            commPort.portNumber = kUnitPort;
            commPort.baudRate = 9600;
        }
        StartWorker();
        page = std::make_unique<CDeviceInfoDlg>(DefaultLink());
        // The outcomes land in the fixture, so the page must be gone before the fixture is;
        // TearDown() sees to that.
        QObject::connect(page.get(), &CDeviceInfoDlg::LinkOutcome, [this](quintptr w, qintptr l) {
            outcomes.push_back({w, l});
        });
    }

    // Taken down from the page towards the line: first the receiver of outcomes, then the worker,
    // and only then the terminal it was talking to. The post function is cleared when no worker is
    // left to call it.
    void TearDown() override {
        page.reset();
        StopWorker();
        host->Stop();
        SetPostFunction(nullptr);
        commPort.SetPortOverrides({});
    }

    // Outcomes reach the page through the event loop, so waiting has to process events; a blocking
    // wait would run into its time limit. A condition that already holds returns at once.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    void Click(int id) {
        QTest::mouseClick(ControlById<QPushButton>(page.get(), id), Qt::LeftButton);
    }

    // Clicks and waits for the list's forwarded outcome; returns the frames that reached
    // the unit.
    std::vector<std::string> Send(int id) {
        // Both are taken before the click: the count, so that an earlier outcome does not end the
        // wait, and the cleared frame list, so that only frames of this command are returned.
        const std::size_t before = outcomes.size();
        host->ClearReceivedFrames();
        Click(id);
        EXPECT_TRUE(WaitFor([&] { return outcomes.size() > before; }));
        return host->ReceivedFrames();
    }

    // Typed key by key, so validators and read-only edits act as they do for a user.
    void Type(int id, const char* text) {
        auto* edit = ControlById<QLineEdit>(page.get(), id);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // The two characters after the first seven. The tests compare them as hexadecimal text, 49 for
    // example.
    static std::string Cid2(const std::string& frame) { return frame.substr(7, 2); }
    // INFO between LENGTH and CHKSUM.
    static std::string Info(const std::string& frame) {
        // Thirteen characters stand before INFO and five after it, which makes the 18. The size is
        // unsigned, so a frame must have at least 18 characters.
        return frame.substr(13, frame.size() - 18);
    }

    std::unique_ptr<CPtyHost> host;
    std::unique_ptr<CDeviceInfoDlg> page;
    // One pair per finished command: the list number in the high word and the outcome in the low
    // word of the first value, the lParam in the second.
    std::vector<std::pair<quintptr, qintptr>> outcomes;
};

TEST_F(DeviceInfoPageOnLine, ChangeDeviceNumberSendsTheSelectedNumber) {
    ControlById<QComboBox>(page.get(), IDC_DEVICE_NUMBER)->setCurrentIndex(6);
    const auto frames = Send(IDC_CHANGE_NUMBER);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Cid2(frames[0]), "49");
    // Index 6 is entry 07, and that number is the second byte of the data.
    EXPECT_EQ(Info(frames[0]), "F90700");
    EXPECT_EQ(host->WithUnit([](CSimulatedUnit& unit) { return unit.DeviceNumber(); }), 7);
    // The unit has taken number 7, but the link goes on using address 1; the click does not change
    // it.
    EXPECT_EQ(linkState.deviceAddress, 1);
    // The outcome goes on unchanged: list 5, done.
    ASSERT_FALSE(outcomes.empty());
    // quintptr{} widens the list number before the shift, so list 5 gives 0x50000 with the outcome
    // in the low 16 bits.
    EXPECT_EQ(outcomes.back().first, (quintptr{LIST_DEVICE_CMD} << 16) | OUTCOME_DONE);
    EXPECT_EQ(outcomes.back().second, OUTCOME_LPARAM);
}

TEST_F(DeviceInfoPageOnLine, PowerButtonSwitchesOnAnOffUnitAndOffAnOnUnit) {
    const std::pair<std::uint16_t, const char*> cases[] = {{ST_SYSTEM_OFF, "10"}, {0, "1F"}};
    for (const auto& [status, info] : cases) {
        // The page is not updated after this, so the command has to follow the state itself and
        // not the caption last shown.
        SetState([&](DeviceState& s) { s.statusBits = status; });
        const auto frames = Send(IDC_POWER);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Cid2(frames[0]), "45");
        EXPECT_EQ(Info(frames[0]), info);
    }
}

TEST_F(DeviceInfoPageOnLine, SimulatedTemperatureIsSentOnlyWhileATestRuns) {
    Type(IDC_SIMULATED_TEMP, "25.5");
    Click(IDC_SET_SIMULATED);
    {
        std::lock_guard<std::mutex> lock(queueLock);
        // The list ends with a zero, so a zero in first place means that nothing was queued.
        EXPECT_EQ(linkState.oneShotList[0], 0);
    }
    SetState([](DeviceState& s) { s.simulationActive = 1; });
    // Hundredths as 16 bits: 25.5 is 2550, or 09F6. 400 is 40000, or 9C40, which is beyond a
    // signed value and still goes out. -3.456 is cut towards zero to -345, or FEA7. Text that is
    // no number counts as 0.
    const std::pair<const char*, const char*> cases[] = {{"25.5", "FA09F6"},
                                                         {"400", "FA9C40"},
                                                         {"-3.456", "FAFEA7"},
                                                         {"", "FA0000"},
                                                         {"abc", "FA0000"}};
    for (const auto& [typed, info] : cases) {
        Type(IDC_SIMULATED_TEMP, typed);
        const auto frames = Send(IDC_SET_SIMULATED);
        ASSERT_EQ(frames.size(), 1u) << typed;
        EXPECT_EQ(Info(frames[0]), info) << typed;
    }
    // The last case typed was abc, so the unit is left with 0.
    EXPECT_EQ(host->WithUnit([](CSimulatedUnit& unit) { return unit.SimulatedTemperature(); }), 0);
}

TEST_F(DeviceInfoPageOnLine, StartButtonStartsOrStopsTheTestThenSendsTheTemperature) {
    Type(IDC_SIMULATED_TEMP, "25.5");
    const std::pair<std::uint8_t, const char*> cases[] = {{0, "A0"}, {1, "AF"}};
    for (const auto& [active, remote] : cases) {
        SetState([&](DeviceState& s) { s.simulationActive = active; });
        const auto frames = Send(IDC_START_SIMULATION);
        // One click, two frames: first the remote command, A0 to start or AF to stop, then the
        // temperature. The temperature follows in both cases, unlike with its own button, which
        // needs a running test.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(Cid2(frames[0]), "45");
        EXPECT_EQ(Info(frames[0]), remote);
        EXPECT_EQ(Cid2(frames[1]), "49");
        EXPECT_EQ(Info(frames[1]), "FA09F6");
    }
}

TEST_F(DeviceInfoPageOnLine, EngineerRestoresFactorySettingsWithTheAuthorisationText) {
    engineerMode = 1;
    const auto frames = Send(IDC_FACTORY_RESET);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Cid2(frames[0]), "82");
    // The twelve characters and a closing zero byte. It is built as a string of length 1 because
    // appending the literal "\0" would add nothing.
    EXPECT_EQ(Info(frames[0]), std::string(kResetCode) + std::string(1, '\0'));
    EXPECT_EQ(host->WithUnit([](CSimulatedUnit& unit) { return unit.FactoryResets(); }), 1u);
}

TEST_F(DeviceInfoPageOnLine, EngineerSetsTheSerialNumberAsTwentyBytes) {
    engineerMode = 1;
    factoryMode = 1;
    Type(IDC_SERIAL_NUMBER, "SN-0042");
    const auto frames = Send(IDC_SET_SERIAL);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Cid2(frames[0]), "83");
    const std::string info = Info(frames[0]);
    // Always 20 bytes, however short the text. Of these the next check compares the seven
    // characters and the zero after them.
    ASSERT_EQ(info.size(), 20u);
    EXPECT_EQ(info.substr(0, 8), std::string("SN-0042") + std::string(1, '\0'));
    EXPECT_EQ(host->WithUnit([](CSimulatedUnit& unit) { return unit.Identity().serialNumber; }),
              "SN-0042");
}

TEST_F(DeviceInfoPageOnLine, SerialFromTheUnitIsSentWholeWhenNotRetyped) {
    engineerMode = 1;
    factoryMode = 1;
    SetState([](DeviceState& s) { std::strcpy(s.serialNumber, kLongSerial); });
    page->UpdateIdentity();
    const auto frames = Send(IDC_SET_SERIAL);
    ASSERT_EQ(frames.size(), 1u);
    // Nineteen characters and the zero fill the 20 bytes exactly; the limit of 16 for typing must
    // not shorten what the unit itself reported.
    EXPECT_EQ(Info(frames[0]), std::string(kLongSerial) + std::string(1, '\0'));
    EXPECT_EQ(host->WithUnit([](CSimulatedUnit& unit) { return unit.Identity().serialNumber; }),
              kLongSerial);
}

// A full poll reads the identity into DeviceState; a serial number set while it runs
// is still the one typed.
TEST_F(DeviceInfoPageOnLine, SerialSetDuringAFullPollSendsTheTypedText) {
    engineerMode = 1;
    factoryMode = 1;
    SimFaultSettings slow;
    // Slow answers keep the poll running while the number is typed and the button clicked; without
    // them it could be over before the click.
    slow.latencyMs = 150;
    host->SetFaults(slow);
    // Six commands and a closing zero. The low byte is what the frame carries as its command, so
    // 0x6081 appears as 81.
    const std::uint16_t fullPoll[] = {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0};
    EnqueueCyclic(fullPoll, nullptr, LIST_FULL_POLL, 60000);
    WakeWorker();
    // Waits until the poll is on the line, so that the click really falls into it.
    ASSERT_TRUE(host->WaitForFrames(1, 5000));
    Type(IDC_SERIAL_NUMBER, "SN-RACE-7");
    Click(IDC_SET_SERIAL);
    ASSERT_TRUE(WaitFor([&] { return !outcomes.empty(); }, 20000));
    EXPECT_EQ(outcomes.back().first, (quintptr{LIST_DEVICE_CMD} << 16) | OUTCOME_DONE);
    const std::vector<std::string> frames = host->ReceivedFrames();
    // Six frames of the poll and one for the serial number. The poll's answer has overwritten the
    // serial in DeviceState by then, so the typed text must have been kept apart from it.
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(Cid2(frames[5]), "81") << "the poll read the identity before the write";
    EXPECT_EQ(Info(frames[6]).substr(0, 10), std::string("SN-RACE-7") + std::string(1, '\0'));
    EXPECT_EQ(host->WithUnit([](CSimulatedUnit& unit) { return unit.Identity().serialNumber; }),
              "SN-RACE-7");
}

// Commands clicked faster than the unit answers: the first one's retry and the last one
// each send the bytes of their own click (the ones between are replaced unsent).
TEST_F(DeviceInfoPageOnLine, CommandsClickedWhileTheUnitIsSlowSendTheirOwnBytes) {
    Type(IDC_SIMULATED_TEMP, "25.5");
    // The first frame is lost, so the engine has to send it again while later clicks have already
    // changed the state.
    host->ForceFault(SimFault::Drop, 1);
    Click(IDC_POWER);
    ASSERT_TRUE(host->WaitForFrames(1, 5000));
    for (int id : {IDC_START_SIMULATION, IDC_CHANGE_NUMBER, IDC_POWER, IDC_START_SIMULATION})
        Click(id);
    // Five clicks but only two outcomes: the first command was already on its way and the last one
    // replaced those waiting.
    ASSERT_TRUE(WaitFor([&] { return outcomes.size() >= 2; }, 20000));
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.first, (quintptr{LIST_DEVICE_CMD} << 16) | OUTCOME_DONE);
    std::vector<std::string> sent;
    for (const std::string& frame : host->ReceivedFrames())
        sent.push_back(Cid2(frame) + ":" + Info(frame));
    // The power command and its identical retry, then the two frames of the last start. The device
    // number and the second power click leave no trace, so the unit ends up switched off with its
    // simulation running.
    EXPECT_EQ(sent, (std::vector<std::string>{"45:1F", "45:1F", "45:A0", "49:FA09F6"}));
    EXPECT_FALSE(host->WithUnit([](CSimulatedUnit& unit) { return unit.PoweredOn(); }));
    EXPECT_TRUE(host->WithUnit([](CSimulatedUnit& unit) { return unit.SimulationActive(); }));
}

TEST_F(DeviceInfoPageOnLine, TechnicianGetsTheWarningAndNothingIsSent) {
    factoryMode = 1;
    Type(IDC_SERIAL_NUMBER, "SN-9");
    for (int id : {IDC_FACTORY_RESET, IDC_SET_SERIAL}) {
        QString shown;
        // The click does not return until the warning is closed. The timer is therefore set
        // beforehand and fires inside the box's own event loop, where it reads the text and
        // accepts it.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // If no box came up, the text stays empty and the comparison below reports it.
            if (box == nullptr) return;
            shown = box->windowTitle() + "|" + box->text();
            box->accept();
        });
        Click(id);
        EXPECT_EQ(shown, "Warning|Engineers only") << id;
        std::lock_guard<std::mutex> lock(queueLock);
        EXPECT_EQ(linkState.oneShotList[0], 0) << id;
    }
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // Refused commands must not leave their data behind either: neither the code nor the typed
        // serial number has reached the state.
        EXPECT_STREQ(deviceState.factoryResetCode, "");
        EXPECT_STREQ(deviceState.serialNumber, "");
    }
    // A command after them is the only thing on the line.
    const auto frames = Send(IDC_POWER);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Cid2(frames[0]), "45");
}

TEST_F(DeviceInfoPageOnLine, FailedCommandIsForwardedAndTheStoredValueStays) {
    // A silent unit never answers, so the engine has to use up its attempts before it reports
    // failure; hence the long wait below.
    host->SetFaults([] {
        SimFaultSettings faults;
        faults.silent = true;
        return faults;
    }());
    SetState([](DeviceState& s) { s.simulationActive = 1; });
    Type(IDC_SIMULATED_TEMP, "12.34");
    Click(IDC_SET_SIMULATED);
    ASSERT_TRUE(WaitFor([&] { return !outcomes.empty(); }, 20000));
    EXPECT_EQ(outcomes.back().first, (quintptr{LIST_DEVICE_CMD} << 16) | OUTCOME_FAILED);
    std::lock_guard<std::mutex> lock(stateLock);
    // 12.34 was stored as 1234 by the click, and the failure does not take it back.
    EXPECT_EQ(deviceState.simulatedTemperature, 1234);
}

}  // namespace
