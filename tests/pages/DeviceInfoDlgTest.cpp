// Device information page: what it shows from DeviceState, what it stores, and what its
// commands put on the line of the simulated unit.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "AppGlobals.h"
#include "DeviceInfoDlg.h"
#include "DeviceState.h"
#include "DialogLayout.h"
#include "ImageList.h"
#include "ImageStatic.h"
#include "LanguageTables.h"

namespace {

// A language file whose texts are the keys themselves, so a test sees which key a
// control got.
class KeyEchoLanguage {
public:
    KeyEchoLanguage() {
        QDir(dir_.path()).mkpath(QStringLiteral("Language"));
        QFile file(dir_.filePath(QStringLiteral("Language/Echo.ini")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = "[Language]\r\nLANGUAGE=Echo\r\n[String]\r\n";
        for (const char* key : kKeys) text += QByteArray(key) + "=" + key + "\r\n";
        text += "[MessageBox]\r\nWARING=Warning\r\nIDD_PUBLIC_a=Engineers only\r\n";
        file.write(text);
        file.close();
        QFile config(dir_.filePath(QStringLiteral("Config.ini")));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[Language]\r\nLANGUAGE=Echo\r\n");
        config.close();
        programDir = dir_.path();
        configFile = dir_.filePath(QStringLiteral("Config.ini")).toStdString();
        LoadLanguageFile(nullptr);
    }

private:
    static constexpr const char* kKeys[] = {
        "IDC_STATIC_I11", "IDC_STATIC_I12", "IDC_STATIC_I13", "IDC_STATIC_I14",
        "IDC_STATIC_I15", "IDC_STATIC_I20", "IDC_STATIC_I27", "IDC_STATIC_I37",
        "IDC_STATIC_I48", "IDC_STATIC_I55", "IDC_BUTTON_I1",  "IDC_BUTTON_I4",
        "IDC_STATIC_I30a", "IDC_STATIC_I30b", "IDC_STATIC_I31a", "IDC_STATIC_I31b",
        "IDC_STATIC_I31c", "IDC_STATIC_I32a", "IDC_STATIC_I32b", "IDC_STATIC_I33a",
        "IDC_STATIC_I33b", "IDC_STATIC_I34a", "IDC_STATIC_I34b", "IDC_STATIC_I35a",
        "IDC_STATIC_I35b", "IDC_STATIC_I36a", "IDC_STATIC_I36b", "IDC_BUTTON_I5a",
        "IDC_BUTTON_I5b", "IDC_BUTTON_I7a", "IDC_BUTTON_I7b",
    };
    QTemporaryDir dir_;
};

class DeviceInfoPage : public ::testing::Test {
protected:
    void SetUp() override {
        engineerMode = 0;
        factoryMode = 0;
        eepromButtonEnabled = 0;
        ResetDeviceState();
    }

    static void SetState(void (*change)(DeviceState&)) {
        std::lock_guard<std::mutex> lock(stateLock);
        change(deviceState);
    }

    static int Lamp(QWidget* page, int id) { return ControlById<CImageStatic>(page, id)->GetImage(); }
    static QString Text(QWidget* page, int id) { return ControlById(page, id)->property("text").toString(); }

    KeyEchoLanguage language;
};

TEST_F(DeviceInfoPage, StartUpShowsZerosGreenAlarmsAndThePowerOffButton) {
    CDeviceInfoDlg page;
    for (int id : {1059, 1064, 1063, 1065}) EXPECT_EQ(Text(&page, id), "0.00") << id;
    EXPECT_EQ(Text(&page, 1068), "0");
    EXPECT_EQ(Text(&page, 1071), "0.0");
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

TEST_F(DeviceInfoPage, MeasuredValuesAlarmAndStatusLampsFollowTheState) {
    CDeviceInfoDlg page;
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
    EXPECT_EQ(Lamp(&page, 1023), LAMP_GREEN);
    EXPECT_EQ(Lamp(&page, 1034), LAMP_GREEN);
    EXPECT_EQ(Text(&page, 1034), "IDC_STATIC_I32a");
    EXPECT_EQ(Lamp(&page, 1055), LAMP_YELLOW);
    EXPECT_EQ(Text(&page, 1055), "IDC_STATIC_I34b");
    EXPECT_EQ(Lamp(&page, 1033), LAMP_YELLOW);
    EXPECT_EQ(Text(&page, 1033), "IDC_STATIC_I36a");
    EXPECT_EQ(Lamp(&page, 1058), LAMP_GREY);
    EXPECT_EQ(Text(&page, 1058), "IDC_STATIC_I30b");
    EXPECT_EQ(Text(&page, IDC_POWER), "IDC_BUTTON_I5a");
}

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
    CDeviceInfoDlg page;
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            deviceState.statusBits = c.status;
            deviceState.tecPercent = c.percent;
        }
        page.UpdateRunData();
        EXPECT_EQ(Lamp(&page, 1025), c.lamp) << c.percent << " status " << c.status;
        EXPECT_EQ(Text(&page, 1025), c.key) << c.percent << " status " << c.status;
    }
}

TEST_F(DeviceInfoPage, SimulationRowShowsMinutesAndSecondsAndKeepsTheLastValues) {
    CDeviceInfoDlg page;
    const std::pair<std::uint16_t, const char*> cases[] = {{125, "02:05"}, {6000, "100:00"}, {59, "00:59"}};
    for (const auto& [seconds, shown] : cases) {
        SetState([](DeviceState& s) {
            s.simulationActive = 1;
            s.actualTemp = 2550;
        });
        {
            std::lock_guard<std::mutex> lock(stateLock);
            deviceState.simulationRemaining = seconds;
        }
        page.UpdateRunData();
        EXPECT_EQ(Text(&page, IDC_REMAINING_TIME), shown);
    }
    EXPECT_EQ(Text(&page, IDC_ACTUAL_TEMP), "25.50");
    EXPECT_EQ(Text(&page, IDC_START_SIMULATION), "IDC_BUTTON_I7b");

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
    eepromButtonEnabled = 1;
    CDeviceInfoDlg page;
    SetState([](DeviceState& s) {
        std::strcpy(s.manufacturerName, "Frostline Ltd");
        std::strcpy(s.deviceName, "TEC-300");
        std::strcpy(s.serialNumber, "SN0001");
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
        std::lock_guard<std::mutex> lock(stateLock);
        page.StoreIdentityEdits();
        EXPECT_STREQ(deviceState.deviceName, "NEW-NAME");
        EXPECT_STREQ(deviceState.serialNumber, "SN0001");
        EXPECT_EQ(deviceState.hardwareVersion, 0x0307);
    }
    // Shown then stored gives every version back.
    for (int major = 0; major < 256; major += 5) {
        for (int minor = 0; minor < 256; ++minor) {
            SetState([](DeviceState&) {});
            {
                std::lock_guard<std::mutex> lock(stateLock);
                deviceState.hardwareVersion = static_cast<std::uint16_t>(major << 8 | minor);
            }
            page.UpdateIdentity();
            std::lock_guard<std::mutex> lock(stateLock);
            page.StoreIdentityEdits();
            ASSERT_EQ(deviceState.hardwareVersion, major << 8 | minor);
        }
    }
}

TEST(HardwareVersionText, ParsesMajorDotMinor) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"2.10", 0x020A}, {"37", 0x0007}, {"", 0}, {"1.", 0x0100}, {"x.5", 0x0005},
        {"1.300", 0x012C}, {" 4 . 2", 0x0402}, {"1.2.3", 0x0102},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseHardwareVersion(text), value) << text;
}

TEST_F(DeviceInfoPage, IdentityEditsAreWritableOnlyWithTheEepromCode) {
    for (int enabled : {0, 1}) {
        eepromButtonEnabled = enabled;
        CDeviceInfoDlg page;
        EXPECT_EQ(ControlById<QLineEdit>(&page, IDC_DEVICE_NAME)->isReadOnly(), enabled == 0);
        EXPECT_EQ(ControlById<QLineEdit>(&page, IDC_HARDWARE_VERSION)->isReadOnly(), enabled == 0);
        EXPECT_FALSE(ControlById<QLineEdit>(&page, IDC_SERIAL_NUMBER)->isReadOnly());
        EXPECT_TRUE(ControlById<QLineEdit>(&page, IDC_MANUFACTURER)->isReadOnly());
    }
}

TEST_F(DeviceInfoPage, SerialButtonOnlyInFactoryModeAndSkipButtonNever) {
    for (int mode : {0, 1}) {
        factoryMode = mode;
        CDeviceInfoDlg page;
        page.show();
        EXPECT_EQ(ControlById(&page, IDC_SET_SERIAL)->isVisible(), mode == 1);
        EXPECT_FALSE(ControlById(&page, IDC_SKIP_SELF_TEST)->isVisible());
    }
}

TEST_F(DeviceInfoPage, SerialEditTakesSixteenTypedCharacters) {
    CDeviceInfoDlg page;
    auto* serial = ControlById<QLineEdit>(&page, IDC_SERIAL_NUMBER);
    QTest::keyClicks(serial, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(serial->text(), "ABCDEFGHIJKLMNOP");
}

TEST_F(DeviceInfoPage, DeviceNumbersStayOneToNinetyNineAcrossLanguageChanges) {
    CDeviceInfoDlg page;
    auto* list = ControlById<QComboBox>(&page, IDC_DEVICE_NUMBER);
    list->setCurrentIndex(40);
    page.ReloadTexts();
    page.ReloadTexts();
    ASSERT_EQ(list->count(), 99);
    EXPECT_EQ(list->itemText(0), "01");
    EXPECT_EQ(list->itemText(6), "07");
    EXPECT_EQ(list->itemText(98), "99");
    EXPECT_EQ(list->currentIndex(), 0);
}

TEST_F(DeviceInfoPage, EscapeAndEnterNeitherCloseThePageNorPressAButton) {
    CDeviceInfoDlg page;
    page.show();
    bool pressed = false;
    auto* power = ControlById<QPushButton>(&page, IDC_POWER);
    QObject::connect(power, &QPushButton::pressed, [&] { pressed = true; });
    auto* edit = ControlById<QLineEdit>(&page, IDC_SIMULATED_TEMP);
    edit->setFocus();
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(edit, static_cast<Qt::Key>(key));
        power->setFocus();
        QTest::keyClick(power, static_cast<Qt::Key>(key));
    }
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(pressed);
}

}  // namespace
