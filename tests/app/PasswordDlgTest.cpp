// The password dialog against a stored hash: masked input of at most eight characters,
// Enter checks, Escape is swallowed, a wrong password keeps the dialog open.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "app/PasswordDlg.h"
#include "app/ProgramLocations.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

class PasswordDlgTest : public CalyxDlgFixture {
protected:
    // Finds the input field by its control number. qobject_cast gives null if the control is of
    // another class, so a changed template shows up as a crash or failure in the tests using it.
    static QLineEdit* Edit(CPasswordDlg* dialog) {
        return qobject_cast<QLineEdit*>(ControlById(dialog, 1115));
    }
};

TEST_F(PasswordDlgTest, ShowsTheLanguageTextsAndAMaskedEditOfEightCharacters) {
    LoadLanguageFile(nullptr);
    CPasswordDlg dialog;
    int result = -1;
    // The expectations inside this callback run while the dialog is modal. Its last act is to
    // press Cancel, and the IDCANCEL result below shows that it got that far.
    WhenModal<CPasswordDlg>([&](CPasswordDlg* shown) {
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Switch User"));
        EXPECT_EQ(qobject_cast<QLabel*>(ControlById(shown, 1111))->text(),
                  QStringLiteral("Password:"));
        QLineEdit* edit = Edit(shown);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        // Focus is checked before any key is sent, since the later key clicks address the field
        // directly and would work without it.
        EXPECT_TRUE(edit->hasFocus());
        // Nine characters are typed and the ninth is dropped, leaving 12345678; the first eight
        // are not shifted along.
        QTest::keyClicks(edit, QStringLiteral("123456789"));
        EXPECT_EQ(edit->text(), QStringLiteral("12345678"));
        ClickButton(shown, IDCANCEL);
    });
    result = dialog.DoModal();
    EXPECT_EQ(result, IDCANCEL);
}

// One modal session covers the whole story: Escape leaves the dialog open, the wrong password
// brings up the error box, and the right one, typed after that box is gone, ends the dialog with
// IDOK.
TEST_F(PasswordDlgTest, EnterAcceptsOnlyTheExactPasswordAndEscapeIsSwallowed) {
    LoadLanguageFile(nullptr);
    CPasswordDlg dialog;
    std::vector<QString> errors;
    QString keptText;
    bool openAfterEscape = false;

    WhenModal<CPasswordDlg>([&](CPasswordDlg* shown) {
        QLineEdit* edit = Edit(shown);
        QTest::keyClick(edit, Qt::Key_Escape);
        openAfterEscape = shown->isVisible();
        // Differs in letter case only: refused, with the error message.
        QTest::keyClicks(edit, QStringLiteral("qZ7-W2X!"));
        // Set up before Return is pressed, because that key press is what brings up the error box.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            errors.push_back(box->windowTitle() + QLatin1Char('|') + box->text());
            keptText = edit->text();
            box->button(QMessageBox::Ok)->click();
            // The second try is put off to the event loop, so it starts after this callback has
            // returned and not while the error box is still being closed. Passing the dialog as
            // context drops the timer if the dialog is destroyed first.
            QTimer::singleShot(0, shown, [edit] {
                edit->clear();
                QTest::keyClicks(edit, QString::fromLatin1(TEST_PASSWORD));
                QTest::keyClick(edit, Qt::Key_Return);
            });
        });
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(openAfterEscape);
    // Exactly one message: the refused try reports, while neither Escape nor the accepted password
    // does. ASSERT is needed because the next line reads the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QStringLiteral("Error|Wrong password. Please try again."));
    EXPECT_EQ(keptText, QStringLiteral("qZ7-W2X!")) << "the typed text stays for another try";
    EXPECT_TRUE(Edit(&dialog)->text().isEmpty()) << "nothing of the password is kept";
}

// No settings file, no password can match: the message names the missing file instead
// of calling the password wrong.
TEST_F(PasswordDlgTest, AMissingSettingsFileIsNamedInsteadOfAWrongPassword) {
    LoadLanguageFile(nullptr);
    // The settings path is shared by the whole process, so it is kept here and put back after the
    // dialog has closed; otherwise later tests would look for the missing file too.
    const std::string saved = ProgramSettingsPath();
    const std::string missing = saved + ".missing";
    SetProgramSettingsPath(missing);
    CPasswordDlg dialog;
    QString said;
    WhenModal<CPasswordDlg>([&](CPasswordDlg* shown) {
        QTest::keyClicks(Edit(shown), QString::fromLatin1(TEST_PASSWORD));
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            said = box->text();
            box->button(QMessageBox::Ok)->click();
            // The dialog stays open after the message, so something has to close it or DoModal
            // would wait for ever. The zero timer lets the message box finish first.
            QTimer::singleShot(0, shown, [shown] { ClickButton(shown, IDCANCEL); });
        });
        QTest::keyClick(Edit(shown), Qt::Key_Return);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    SetProgramSettingsPath(saved);
    EXPECT_TRUE(said.contains(QString::fromStdString(missing))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("is missing"))) << said.toStdString();
}

TEST_F(PasswordDlgTest, UsesTheVerifierItIsGiven) {
    // The dialog hands over a string_view, which owns no characters. Copying it into a string
    // keeps the text valid for the check after the dialog has closed.
    std::string checked;
    CPasswordDlg dialog(nullptr, [&checked](std::string_view typed) {
        checked = typed;
        return typed == "ok";
    });
    WhenModal<CPasswordDlg>([](CPasswordDlg* shown) {
        QTest::keyClicks(Edit(shown), QStringLiteral("ok"));
        ClickButton(shown, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(checked, "ok");
}

}  // namespace

// The missing-settings message speaks the language file's words, and English before a
// language file is loaded; it always names the file.
TEST_F(PasswordDlgTest, TheMissingSettingsMessageFollowsTheLanguage) {
    const struct {
        const char* language;  // nullptr: no language file loaded
        QString words;
    } cases[] = {
        {nullptr, QStringLiteral("is missing")},
        {"English", QStringLiteral("is missing")},
        {"Chinese", QString::fromUtf8("程序设置文件缺失")},
    };
    const std::string saved = ProgramSettingsPath();
    SetProgramSettingsPath(saved + ".missing");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language != nullptr ? c.language : "no language file");
        // A global that would otherwise still name the file loaded by an earlier case. The first
        // case depends on it being empty.
        languageFile.clear();
        if (c.language != nullptr) {
            IniWrite(configFile, "Language", "LANGUAGE", c.language);
            LoadLanguageFile(nullptr);
            // The English case expects the same words as the case without a language file, so just
            // this check shows that a file was really loaded.
            ASSERT_FALSE(languageFile.isEmpty());
        }
        QString said;
        WhenModal<QMessageBox>([&said](QMessageBox* box) {
            said = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QWidget owner;
        ShowMissingProgramSettings(&owner);
        EXPECT_TRUE(said.contains(c.words)) << said.toStdString();
        // The path has to appear whatever the language, including when the words around it are
        // Chinese.
        EXPECT_TRUE(said.contains(QString::fromStdString(saved + ".missing")));
    }
    SetProgramSettingsPath(saved);
}
