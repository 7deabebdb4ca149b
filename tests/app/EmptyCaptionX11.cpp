// Captions meant to be empty (the status message, a missing [Title] key, a missing
// [MessageBox] caption) read empty in what an X11 window manager shows: _NET_WM_NAME and
// WM_NAME, as xprop reports them. Runs under Xvfb on the xcb platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <string>

#include "app/MessageBoxDlg.h"
#include "shell/LanguageTables.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

// The two caption properties of `window`, one "NAME = value" line each.
std::string ReadCaption(QWidget* window) {
    QCoreApplication::processEvents();
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()),
                 QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")});
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0) return "xprop failed";
    return xprop.readAllStandardOutput().trimmed().toStdString();
}

// The server applies this program's requests in its own time: what xprop reads, once it
// reads `expected` or after three seconds.
std::string ShownCaption(QWidget* window, const std::string& expected) {
    std::string shown;
    for (int attempt = 0; attempt < 60; ++attempt) {
        shown = ReadCaption(window);
        if (shown == expected) break;
        QTest::qWait(50);
    }
    return shown;
}

const std::string kEmpty =
    "_NET_WM_NAME(UTF8_STRING) = \n"
    "WM_NAME(STRING) =";  // trimmed: nothing after the sign

class EmptyCaption : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QApplication::setApplicationName(QStringLiteral("Calyx"));
    }
    ProgramFolder folder;  // no language file: every key is missing
};

TEST_F(EmptyCaption, StatusMessageShowsAnEmptyCaption) {
    CMessageBoxDlg box;
    box.SetMessageText(QStringLiteral("Port not present"));
    std::string shown;
    OnNextModal([&](QWidget* modal) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
        shown = ShownCaption(modal, kEmpty);
        qobject_cast<QDialog*>(modal)->accept();
    });
    box.DoModal();
    EXPECT_EQ(shown, kEmpty);
}

TEST_F(EmptyCaption, AMissingTitleKeyShowsEmptyAndATitleShowsItself) {
    QDialog dialog;
    ApplyTitle(&dialog, "IDD_DIALOG_SETUP");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(ShownCaption(&dialog, kEmpty), kEmpty);

    dialog.setWindowTitle(QStringLiteral("端口配置"));
    const std::string titled =
        "_NET_WM_NAME(UTF8_STRING) = \"端口配置\"\n"
        "WM_NAME(COMPOUND_TEXT) = \"端口配置\"";
    EXPECT_EQ(ShownCaption(&dialog, titled), titled);
    ApplyTitle(&dialog, "IDD_DIALOG_SETUP");  // a language change to a file without it
    EXPECT_EQ(ShownCaption(&dialog, kEmpty), kEmpty);
}

TEST_F(EmptyCaption, AKeyedMessageWithoutItsCaptionShowsEmpty) {
    QDialog owner;
    std::string shown;
    OnNextModal([&](QWidget* modal) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
        shown = ShownCaption(modal, kEmpty);
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    ShowKeyedMessage("WARING", &owner, "IDD_PUBLIC_a", MB_ICONWARNING);
    EXPECT_EQ(shown, kEmpty);
}

}  // namespace
