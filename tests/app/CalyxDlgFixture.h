#pragma once
// Shared pieces of the main-window tests: a scratch working folder with Config.ini and
// program settings made with test codes, the simulated unit on a pseudo-terminal, and
// watchers that deal with modal dialogs from a timer (so they also act inside nested
// modal loops, where the test's own code is suspended).

#include <gtest/gtest.h>
#include <sodium.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CalyxDlg.h"
#include "app/LanguageDlg.h"
#include "app/MessageBoxDlg.h"
#include "app/PortSettings.h"
#include "controls/ImageStatic.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"
#include "shell/ProgramSettings.h"
#include "sim/PtyHost.h"

namespace calyxtest {

// Codes and password of the test settings file; nothing here is a shipped value.
inline constexpr const char* TEST_FACTORY_CODE = "t3stfactory0code";
inline constexpr const char* TEST_EEPROM_CODE = "testeepromcode";
inline constexpr const char* TEST_PASSWORD = "Qz7-w2x!";
inline constexpr int SIM_PORT = 7;

inline std::string Hash(const char* secret) {
    char hash[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str(hash, secret, std::strlen(secret), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hash;
}

// One settings file per test program (hashing is slow on purpose).
inline const std::string& TestSettingsFile() {
    static QTemporaryDir folder;
    static const std::string path = [] {
        const std::string file =
            folder.filePath(QStringLiteral("calyx-settings.ini")).toStdString();
        IniWrite(file, "Factory", "PURVIEW_HASH", Hash(TEST_FACTORY_CODE));
        IniWrite(file, "Factory", "EEPROM_HASH", Hash(TEST_EEPROM_CODE));
        IniWrite(file, "Engineer", "PASSWORD_HASH", Hash(TEST_PASSWORD));
        IniWrite(file, "Device", "FACTORY_RESET_CODE", "testresetcode");
        return file;
    }();
    return path;
}

inline constexpr const char* MODAL_WATCHER_NAME = "calyxtest-modal-watcher";

// Runs `action` once on the first visible modal widget of type T, polling every 10 ms;
// gives up after `timeoutMs`. The watchers belong to the application, so a test's
// TearDown can end those still waiting (CancelModalWatchers).
template <class T>
void WhenModal(std::function<void(T*)> action, int timeoutMs = 10000) {
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QLatin1String(MODAL_WATCHER_NAME));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, action, timeoutMs] {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        const bool found = modal != nullptr && modal->isVisible();
        if (!found && clock->elapsed() <= timeoutMs) return;
        timer->stop();
        timer->deleteLater();
        if (found) action(modal);
    });
    timer->start(10);
}

inline void CancelModalWatchers() {
    qDeleteAll(qApp->findChildren<QTimer*>(QLatin1String(MODAL_WATCHER_NAME)));
}

inline void ClickButton(QWidget* dialog, int id) {
    QWidget* button = ControlById(dialog, id);
    ASSERT_NE(button, nullptr) << "control " << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Records every link notification that reaches the main window.
class NotificationRecorder : public QObject {
public:
    struct Notification {
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

    explicit NotificationRecorder(QObject* window) { window->installEventFilter(this); }

    int Outcomes(std::uintptr_t code, std::int32_t listId) const {
        int count = 0;
        for (const Notification& n : seen)
            if (n.lParam == OUTCOME_LPARAM && (n.wParam & 0xFFFF) == code &&
                static_cast<std::int32_t>(n.wParam >> 16) == listId)
                ++count;
        return count;
    }

    std::vector<Notification> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == LinkEvent::EventType()) {
            const auto* link = static_cast<LinkEvent*>(event);
            seen.push_back({link->wParam, link->lParam});
        }
        return false;
    }
};

// Counts the showings of the status message and what it said; by default closes it
// with its OK button as soon as its loop runs.
class MessageWatcher : public QObject {
public:
    MessageWatcher(CCalyxDlg* window) : window_(window) {
        window->LinkMessageBox()->installEventFilter(this);
    }

    std::function<void()> onShow;  // replaces the closing click when set
    int shows = 0;
    std::vector<QString> texts;
    std::vector<int> lampImages;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        CMessageBoxDlg* box = window_->LinkMessageBox();
        ++shows;
        texts.push_back(qobject_cast<QLabel*>(ControlById(box, 1015))->text());
        lampImages.push_back(
            qobject_cast<CImageStatic*>(ControlById(window_, IDC_STATUS_LAMP))->GetImage());
        if (onShow) {
            QTimer::singleShot(0, box, onShow);
        } else {
            QPointer<CMessageBoxDlg> target(box);
            QTimer::singleShot(0, box, [target] {
                if (target) ClickButton(target, IDOK);
            });
        }
        return false;
    }

private:
    CCalyxDlg* window_;
};

class CalyxDlgFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workFolder.isValid());
        configFile = workFolder.filePath(QStringLiteral("Config.ini")).toStdString();
        programDir = QStringLiteral(CALYX_BIN_DIR);
        SetProgramSettingsPath(TestSettingsFile());
        IniWrite(configFile, "Language", "LANGUAGE", "English");
    }

    void TearDown() override {
        CancelModalWatchers();
        if (window) window->StopWorkerThread();
        window.reset();
        if (unit) unit->Stop();
        SetPostFunction(nullptr);
    }

    // timeScale 0 freezes the unit's model: its readings stay as the test sets them.
    void StartUnit(double timeScale = 1.0) {
        SimHostOptions options;
        options.baudRate = 0;
        options.timeScale = timeScale;
        unit = std::make_unique<CPtyHost>(options);
        ASSERT_TRUE(unit->Start()) << unit->Error();
        IniWrite(configFile, "Ports", "COM" + std::to_string(SIM_PORT), unit->PortPath());
        UsePort(SIM_PORT);
    }

    void UsePort(int number) {
        IniWrite(configFile, "Configure", "PORT", "COM" + std::to_string(number));
        IniWrite(configFile, "Configure", "BAUDRATE", "9600");
        LoadPortSettings(DefaultLink());
    }

    // The main window as the program shows it, with the clock left to the test.
    void OpenWindow() {
        window = std::make_unique<CCalyxDlg>(DefaultLink());
        ASSERT_TRUE(window->OnInitDialog());
        window->StopClockTimer();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class T = QWidget>
    T* Control(int id) const {
        return qobject_cast<T*>(ControlById(window.get(), id));
    }
    CImageStatic* Lamp() const { return Control<CImageStatic>(IDC_STATUS_LAMP); }
    bool LampShowing() const {
        return Control(IDC_STATUS_LAMP)->isVisible() && !Lamp()->Covered() &&
               !Control(IDC_LIST_PROGRESS)->isVisible();
    }

    static std::int32_t CyclicListId() {
        const std::lock_guard<std::mutex> lock(queueLock);
        return linkState.cyclicListId;
    }

    // CID2 of every request the unit received, in order ("42", "43", ...).
    std::vector<std::string> ReceivedCommands() const {
        std::vector<std::string> codes;
        for (const std::string& frame : unit->ReceivedFrames())
            if (frame.size() > 9) codes.push_back(frame.substr(7, 2));
        return codes;
    }

    QTemporaryDir workFolder;
    std::unique_ptr<CPtyHost> unit;
    std::unique_ptr<CCalyxDlg> window;
};

// The window with its worker stopped: only what the test posts arrives; every status
// message is recorded and closed.
class StoppedWindowFixture : public CalyxDlgFixture {
protected:
    void SetUp() override {
        CalyxDlgFixture::SetUp();
        if (HasFatalFailure()) return;
        OpenStoppedWindow();
    }
    void TearDown() override {
        watcher.reset();
        CalyxDlgFixture::TearDown();
    }
    void OpenStoppedWindow() {
        UsePort(200);
        OpenWindow();
        if (HasFatalFailure()) return;
        window->StopWorkerThread();
        watcher = std::make_unique<MessageWatcher>(window.get());
    }

    // Through the language dialog, as a user switches.
    void SwitchLanguage(const char* language) {
        WhenModal<CLanguageDlg>([language](CLanguageDlg* dialog) {
            auto* list =
                qobject_cast<QComboBox*>(ControlById(dialog, CLanguageDlg::IDC_COMBO_LANGUAGE));
            list->setCurrentIndex(list->findText(QString::fromLatin1(language)));
            ClickButton(dialog, IDOK);
        });
        ClickButton(window.get(), IDC_LANGUAGE);
    }

    std::unique_ptr<MessageWatcher> watcher;
};

}  // namespace calyxtest
