// What a screen reader gets from the main window and its pages, read through Qt's
// accessibility interfaces: lamps tell their state in words, every control has a name
// from the language file, both follow a language change; and Tab, as real key presses,
// visits every control in reading order and comes back round.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>

#include "app/LanguageDlg.h"
#include "app/PasswordDlg.h"
#include "app/SetupPortDlg.h"
#include "controls/CurveCtrl.h"
#include "controls/StaticBtn.h"
#include "link/LinkEngine.h"
#include "pages/CurveDlg.h"
#include "pages/DeviceInfoDlg.h"
#include "pages/ParamDlg.h"
#include "shell/AccessibleNames.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

QString Accessible(QWidget* widget, QAccessible::Text text) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(text) : QString();
}

QString ShippedText(const char* language, const char* key) {
    const std::string file = std::string(CALYX_BIN_DIR) + "/Language/" + language + ".ini";
    return QString::fromStdString(IniRead(file, "String", key));
}

// Widgets a user operates or reads as a control (not static texts and frames).
bool IsControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QProgressBar*>(widget) != nullptr ||
           qobject_cast<const CCurveCtrl*>(widget) != nullptr ||
           qobject_cast<const CStaticBtn*>(widget) != nullptr;
}

using Accessibility = StoppedWindowFixture;

constexpr std::uintptr_t Outcome(std::uintptr_t code) {
    return (static_cast<std::uintptr_t>(LIST_FULL_POLL) << 16) | code;
}

// The link lamp is named "link"; its colour and the link state text in its description
// change together and follow a language change.
TEST_F(Accessibility, LinkLampTellsTheLinkStateInWords) {
    const struct {
        std::uintptr_t outcome;
        int image;
        const char* key;
    } states[] = {
        {OUTCOME_FAILED, LAMP_RED, "IDC_STATIC_TM11b"},
        {OUTCOME_OPEN_FAILED, LAMP_YELLOW, "IDC_STATIC_TM11c"},
        {OUTCOME_NO_PORT, LAMP_GREY, "IDC_STATIC_TM11d"},
        {OUTCOME_DONE, LAMP_GREEN, "IDC_STATIC_TM11a"},
    };
    for (const char* language : {"English", "Chinese"}) {
        SwitchLanguage(language);
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(state.key) + " in " + language);
            QCoreApplication::postEvent(window.get(),
                                        new LinkEvent(Outcome(state.outcome), OUTCOME_LPARAM));
            QCoreApplication::processEvents();
            ASSERT_EQ(Lamp()->GetImage(), state.image);
            EXPECT_EQ(Accessible(Lamp(), QAccessible::Name),
                      ShippedText(language, "IDC_STATIC_TM11"));
            EXPECT_EQ(Accessible(Lamp(), QAccessible::Description),
                      ShippedText(language, state.key));
        }
    }
    // A language change alone says the same state in the new words.
    SwitchLanguage("English");
    EXPECT_EQ(Accessible(Lamp(), QAccessible::Description),
              ShippedText("English", "IDC_STATIC_TM11a"));
}

// Each lamp of the device page is named by its caption and says in words what its
// colour shows: on/off for a switch, alarm/normal for an alarm.
TEST_F(Accessibility, DevicePageLampsTellTheirStateInWords) {
    const struct {
        int lamp;
        std::uint16_t statusBits;
        std::uint16_t alarmBits;
        std::int16_t tecPercent;
        int image;
        const char* word;
    } cases[] = {
        {1023, 0, 0x0001, 0, LAMP_RED, "IDC_STATIC_I57a"},  // high temperature
        {1023, 0, 0x0000, 0, LAMP_GREEN, "IDC_STATIC_I57b"},
        {1030, 0, 0x0040, 0, LAMP_RED, "IDC_STATIC_I57a"},  // overcurrent
        {1034, ST_OUTER_FAN, 0, 0, LAMP_GREEN, "IDC_STATIC_I56a"},
        {1034, 0, 0, 0, LAMP_GREY, "IDC_STATIC_I56b"},
        {1055, ST_H2_MODE, 0, 0, LAMP_YELLOW, "IDC_STATIC_I56a"},  // yellow means on here
        {1055, 0, 0, 0, LAMP_GREEN, "IDC_STATIC_I56b"},            // and green off
        {1025, ST_TEC, 0, 300, LAMP_YELLOW, "IDC_STATIC_I56a"},
        {1025, ST_TEC, 0, 0, LAMP_GREY, "IDC_STATIC_I56b"},
        {1058, ST_SYSTEM_OFF, 0, 0, LAMP_GREY, "IDC_STATIC_I56b"},
        {1058, 0, 0, 0, LAMP_GREEN, "IDC_STATIC_I56a"},
    };
    CDeviceInfoDlg* page = window->DevicePage();
    for (const char* language : {"Chinese", "English"}) {
        SwitchLanguage(language);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.lamp) + " " + c.word + " in " + language);
            {
                const std::lock_guard<std::mutex> lock(stateLock);
                deviceState.statusBits = c.statusBits;
                deviceState.alarmBits = c.alarmBits;
                deviceState.tecPercent = c.tecPercent;
            }
            page->UpdateRunData();
            auto* lamp = ControlById<CImageStatic>(page, c.lamp);
            ASSERT_NE(lamp, nullptr);
            EXPECT_EQ(lamp->GetImage(), c.image);
            EXPECT_EQ(Accessible(lamp, QAccessible::Description), ShippedText(language, c.word));
            EXPECT_EQ(Accessible(lamp, QAccessible::Name), lamp->text());
            EXPECT_FALSE(lamp->text().isEmpty());
        }
    }
}

// What names a control for a screen reader: its accessible name, or for a combo box
// (whose name on Linux is its current value) the label it is labelled by.
QString Caption(QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    if (face == nullptr) return {};
    if (qobject_cast<QComboBox*>(control) != nullptr) {
        const auto labels = face->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }
    return face->text(QAccessible::Name);
}

std::vector<QWidget*> ControlsOf(QWidget* dialog) {
    std::vector<QWidget*> controls;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (IsControl(child)) controls.push_back(child);
    return controls;
}

// Every control of the window and its pages has a name, in both languages; the ones
// without a caption of their own are named by the label beside them or a key of theirs.
TEST_F(Accessibility, EveryControlIsNamedFromTheLanguageFile) {
    const struct {
        int page;  // 0: the window itself, else the selector of the page
        int id;
        const char* key;
    } named[] = {
        {0, IDC_DEVICE_LIST, "IDC_STATIC_TM20"},
        {0, IDC_LIST_PROGRESS, "IDC_STATIC_TM12"},
        {0, IDC_WRITE_PROGRESS, "IDC_STATIC_TM13"},
        {IDC_PAGE_DEVICE, IDC_MANUFACTURER, "IDC_STATIC_I49"},
        {IDC_PAGE_DEVICE, IDC_SERIAL_NUMBER, "IDC_STATIC_I52"},
        {IDC_PAGE_DEVICE, IDC_HARDWARE_VERSION, "IDC_STATIC_I55"},
        {IDC_PAGE_DEVICE, IDC_DEVICE_NUMBER, "IDC_STATIC_I53"},
        {IDC_PAGE_DEVICE, IDC_REMAINING_TIME, "IDC_STATIC_I27"},
        {IDC_PAGE_DEVICE, IDC_SIMULATED_TEMP, "IDC_STATIC_I29"},
        {IDC_PAGE_PARAM, IDC_P_SET_POINT, "IDC_STATIC_P20b"},
        {IDC_PAGE_PARAM, IDC_P_HEAT_SENSITIVITY, "IDC_STATIC_P23"},
        {IDC_PAGE_PARAM, 1147, "IDC_STATIC_P36"},
        {IDC_PAGE_PARAM, 1176, "IDC_STATIC_P42"},
        {IDC_PAGE_PARAM, IDC_P_INNER_POLES, "IDC_STATIC_P43"},
        {IDC_PAGE_PARAM, IDC_P_READ_PROGRESS, "IDC_STATIC_P47"},
        {IDC_PAGE_CURVE, IDC_CURVE_CHART, "IDC_STATIC_50_TITLE"},
        {IDC_PAGE_CURVE, IDC_CURVE_TRANSPARENCY, "IDC_STATIC_51"},
    };
    const auto pageOf = [this](int selector) -> QWidget* {
        switch (selector) {
            case IDC_PAGE_DEVICE:
                return window->DevicePage();
            case IDC_PAGE_PARAM:
                return window->ParamPage();
            case IDC_PAGE_CURVE:
                return window->CurvePage();
            default:
                return window.get();
        }
    };
    for (const char* language : {"Chinese", "English"}) {
        SwitchLanguage(language);
        for (const auto& n : named) {
            SCOPED_TRACE(std::string(n.key) + " in " + language);
            QWidget* control = ControlById(pageOf(n.page), n.id);
            ASSERT_NE(control, nullptr);
            ASSERT_FALSE(ShippedText(language, n.key).isEmpty());
            EXPECT_EQ(Caption(control), ShippedText(language, n.key));
        }
        for (int page : {0, int{IDC_PAGE_DEVICE}, int{IDC_PAGE_PARAM}, int{IDC_PAGE_CURVE}}) {
            for (QWidget* control : ControlsOf(pageOf(page))) {
                SCOPED_TRACE(std::string(control->metaObject()->className()) + " " +
                             std::to_string(ControlId(control)) + " in " + language);
                EXPECT_FALSE(Caption(control).isEmpty());
                EXPECT_FALSE(Accessible(control, QAccessible::Name).isEmpty());
            }
        }
    }
}

// The dialogs opened from the window name their controls the same way.
TEST_F(Accessibility, DialogControlsAreNamed) {
    LoadLanguageFile(nullptr);
    CLanguageDlg language(window.get());
    CSetupPortDlg port(DefaultLink(), window.get());
    CPasswordDlg password(window.get());
    password.ReloadTexts();
    for (QWidget* dialog : {static_cast<QWidget*>(&language), static_cast<QWidget*>(&port),
                            static_cast<QWidget*>(&password)}) {
        for (QWidget* control : ControlsOf(dialog)) {
            SCOPED_TRACE(std::string(dialog->metaObject()->className()) + " " +
                         std::to_string(ControlId(control)));
            EXPECT_FALSE(Caption(control).isEmpty());
        }
    }
    EXPECT_EQ(Caption(ControlById(&port, CSetupPortDlg::IDC_LIST_DEVICES)),
              QStringLiteral("Ports (COM):"));
    EXPECT_EQ(Caption(ControlById(&password, 1115)), QStringLiteral("Password:"));
}

// What Tab may stop at: enabled and shown, and of a group of radio buttons only the
// checked one (the arrows move within the group).
bool TabStop(const QWidget* widget) {
    if ((widget->focusPolicy() & Qt::TabFocus) == 0 || !widget->isVisible() || !widget->isEnabled())
        return false;
    const auto* radio = qobject_cast<const QRadioButton*>(widget);
    return radio == nullptr || !radio->autoExclusive() || radio->isChecked();
}

// Tab, pressed as a user presses it, goes down the left column, through the shown page
// row by row (a group of controls laid out as a column is read as one), then down the
// right column, and from there back to the first selector.
TEST_F(Accessibility, TabVisitsEveryControlInReadingOrder) {
    const std::vector<int> left = {IDC_PAGE_DEVICE, IDC_PAGE_PARAM, IDC_PAGE_CURVE,
                                   IDC_OPTIONS,     IDC_UPGRADE,    IDC_LANGUAGE,
                                   IDC_HELP,        IDC_START_STOP, IDC_EEPROM};
    const std::vector<int> right = {IDC_TECHNICIAN, IDC_ENGINEER, IDC_DEVICE_LIST};
    const struct {
        int selector;
        std::vector<int> page;
    } pages[] = {
        {IDC_PAGE_DEVICE,
         {1073, 1075, 1085, 1079, 1077, 1090, 1088, 1087, 1086, 1181, 1093, 1089, 1158, 1160, 1161,
          1162}},
        {IDC_PAGE_PARAM,
         {1002, 1003, 1005, 1004, 1073, 1070, 1075, 1074, 1058, 1078, 1114, 1089, 1010,
          1009, 1123, 1130, 1007, 1008, 1124, 1129, 1148, 1160, 1163, 1135, 1141, 1142,
          1157, 1136, 1151, 1152, 1147, 1171, 1170, 1181, 1168, 1175, 1176, 1179, 1180}},
        {IDC_PAGE_CURVE, {IDC_CURVE_RECORD, IDC_CURVE_TRANSPARENCY, IDC_CURVE_CHART}},
    };
    // Every switch on and the factory level: the most controls enabled and shown.
    struct FactoryLevel {
        FactoryLevel() { factoryMode = 1; }
        ~FactoryLevel() { factoryMode = 0; }
    } factoryLevel;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        deviceState.paramFlags = 0xFFFF & ~PF_PID_MODE;
    }
    window->ParamPage()->UpdateParameters();

    for (const auto& p : pages) {
        SCOPED_TRACE("page " + std::to_string(p.selector));
        QTest::keyClick(Control(p.selector), Qt::Key_Space);
        QWidget* page = p.selector == IDC_PAGE_DEVICE  ? static_cast<QWidget*>(window->DevicePage())
                        : p.selector == IDC_PAGE_PARAM ? static_cast<QWidget*>(window->ParamPage())
                                                       : static_cast<QWidget*>(window->CurvePage());
        ASSERT_TRUE(page->isVisible());
        std::vector<QWidget*> expected;
        for (int id : left) expected.push_back(ControlById(window.get(), id));
        for (int id : p.page) expected.push_back(ControlById(page, id));
        for (int id : right) expected.push_back(ControlById(window.get(), id));
        std::erase_if(expected, [](const QWidget* w) { return w == nullptr || !TabStop(w); });
        std::size_t stops = 0;
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (widget->window() == window.get() && TabStop(widget)) ++stops;
        EXPECT_EQ(expected.size(), stops) << "every control Tab may stop at is listed";

        window->activateWindow();
        expected.front()->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> visited;
        for (std::size_t i = 0; i <= expected.size(); ++i) {
            visited.push_back(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        std::vector<int> visitedIds;
        std::vector<int> expectedIds;
        for (QWidget* w : visited) visitedIds.push_back(ControlId(w));
        for (QWidget* w : expected) expectedIds.push_back(ControlId(w));
        expectedIds.push_back(expectedIds.front());  // and round again
        EXPECT_EQ(visitedIds, expectedIds);
        expected.push_back(expected.front());
        EXPECT_EQ(visited, expected) << "ids repeat across pages: the widgets must match too";
    }
}

}  // namespace
