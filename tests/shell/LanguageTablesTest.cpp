// Language tables: finding the language file, lookups, the 255-character cut, GB18030
// files, the keyed message box, the language error, and bad files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>
#include <cstring>

#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

// -1 means the exit function was not called. RecordExit returns instead of ending the process, so
// a test can go on after a language error and check the status.
int exitStatus = -1;
void RecordExit(int status) {
    exitStatus = status;
}

// Puts RecordExit in place of the real exit for each test and takes it out afterwards. The box
// members are filled only by the handler that ExpectErrorBox sets.
class LanguageTables : public ::testing::Test {
protected:
    void SetUp() override {
        exitStatus = -1;
        SetLanguageErrorExit(&RecordExit);
    }
    void TearDown() override { SetLanguageErrorExit(nullptr); }

    // Closes the language error box and remembers what it said.
    void ExpectErrorBox() {
        // Call this before the load that fails: the modal box blocks that load until the handler
        // closes it, so a handler set afterwards would come too late.
        OnNextModal([this](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box != nullptr) {
                boxCaption = box->windowTitle();
                boxText = box->text();
                boxIcon = box->icon();
            }
            // Closes whatever modal came up, even one that is not a message box. The load can then
            // return, and the still empty caption and text make the test fail instead of hang.
            modal->close();
        });
    }

    ProgramFolder folder;
    QString boxCaption, boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
};

TEST_F(LanguageTables, FirstRunLanguageFollowsTheLocale) {
    folder.WriteLanguage("Chinese.ini", LanguageFile("Chinese"));
    const struct {
        const char* locale;
        const char* withEnglish;
        const char* withoutEnglish;
    } cases[] = {
        {"zh_CN", "Chinese", "Chinese"}, {"zh_TW", "Chinese", "Chinese"},
        {"en_US", "English", "Chinese"}, {"de_DE", "English", "Chinese"},
        {"C", "English", "Chinese"},
    };
    // In this first pass only Chinese.ini exists, so even en_US and de_DE must get Chinese.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(LanguageForLocale(QLocale(QString::fromLatin1(c.locale))), c.withoutEnglish);
    }
    // The second file changes the answer for the same locales: de_DE goes from Chinese to English,
    // while zh_TW stays with Chinese.
    folder.WriteLanguage("English.ini", LanguageFile("English"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(LanguageForLocale(QLocale(QString::fromLatin1(c.locale))), c.withEnglish);
    }
}

// Only a Chinese file: the choice is Chinese whatever the locale of the test run.
TEST_F(LanguageTables, ConfigWithoutLanguageGetsTheFirstRunLanguageWritten) {
    folder.WriteLanguage("Chinese.ini", LanguageFile("Chinese", "[String]\nIDOK=确定\n"));
    folder.WriteConfig("[Configure]\nPORT=COM3\n");
    QWidget owner;
    // The config has a port but no language, so the load has to add the [Language] section and
    // still keep the PORT=COM3 line that was there.
    LoadLanguageFile(&owner);
    EXPECT_TRUE(folder.ReadConfig().contains("[Language]"));
    EXPECT_EQ(ConfiguredLanguage(), "Chinese");
    EXPECT_TRUE(folder.ReadConfig().contains("PORT=COM3"));
    EXPECT_EQ(languageFile, folder.LanguageDir() + "/Chinese.ini");
    EXPECT_EQ(LookupString("IDOK"), QString::fromUtf8("确定"));
    // Still -1: a config without a language is a first run, not a language error.
    EXPECT_EQ(exitStatus, -1);
}

// Qt's standard buttons speak the language of the file.
TEST_F(LanguageTables, QtsOwnTextsFollowTheLanguage) {
    folder.WriteLanguage("English.ini", LanguageFile("English", "[String]\nIDOK=OK\n"));
    folder.WriteLanguage("Chinese.ini", LanguageFile("Chinese", "[String]\nIDOK=确定\n"));
    QWidget owner;
    const struct {
        const char* language;
        const char* cancel;
    } cases[] = {{"Chinese", "取消"}, {"English", "Cancel"}, {"Chinese", "取消"}};
    for (const auto& c : cases) {
        folder.WriteConfig(QByteArray("[Language]\nLANGUAGE=") + c.language + "\n");
        LoadLanguageFile(&owner);
        // A new box for each language, made after the load, so its Cancel button takes the text in
        // force at that moment.
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                        QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8(c.cancel))
            << c.language;
    }
    // Ends on English so that later tests in the same process do not meet Chinese button texts.
    folder.WriteConfig("[Language]\nLANGUAGE=English\n");
    LoadLanguageFile(&owner);
}

// The configured name must match the declared one exactly: "chinese" does not find the file that
// declares "Chinese".
TEST_F(LanguageTables, NameInWrongCaseShowsErrorAndEndsWithFailure) {
    folder.WriteLanguage("Chinese.ini", LanguageFile("Chinese"));
    folder.WriteConfig("[Language]\nLANGUAGE=chinese\n");
    QWidget owner;
    ExpectErrorBox();
    LoadLanguageFile(&owner);
    EXPECT_EQ(boxCaption, "Prompt");
    EXPECT_EQ(boxText, "Language error\nPlease reinstall the software!");
    EXPECT_EQ(boxIcon, QMessageBox::Warning);
    EXPECT_NE(exitStatus, 0);
    // Both checks are needed: not 0 means a failure status, and not -1 means the exit function
    // really ran.
    EXPECT_NE(exitStatus, -1);
    EXPECT_TRUE(languageFile.isEmpty());
    EXPECT_TRUE(folder.ReadConfig().contains("LANGUAGE=chinese"));  // the failed name stays
}

TEST_F(LanguageTables, LanguageErrorEndsTheProcessWithNonZeroStatus) {
    folder.WriteConfig("[Language]\nLANGUAGE=Klingon\n");
    SetLanguageErrorExit(nullptr);  // the real exit
    // The statement runs in a child process, so the real exit ends only that child. The modal
    // handler is set inside the statement because the box opens in the child.
    EXPECT_EXIT(
        {
            OnNextModal([](QWidget* modal) { modal->close(); });
            QWidget owner;
            LoadLanguageFile(&owner);
        },
        ::testing::ExitedWithCode(LANGUAGE_ERROR_EXIT), "");
}

TEST_F(LanguageTables, WithoutOwnerNoFileKeepsThePreviousFile) {
    folder.WriteLanguage("Chinese.ini", LanguageFile("Chinese"));
    folder.WriteConfig("[Language]\nLANGUAGE=Chinese\n");
    LoadLanguageFile(nullptr);
    const QString found = languageFile;
    folder.WriteConfig("[Language]\nLANGUAGE=Deutsch\n");
    // No file declares Deutsch. With a null owner this load shows no box and does not exit, and
    // languageFile keeps the path found for Chinese.
    LoadLanguageFile(nullptr);
    EXPECT_EQ(languageFile, found);
    EXPECT_EQ(exitStatus, -1);
}

TEST_F(LanguageTables, MissingFolderIsALanguageError) {
    QDir(folder.LanguageDir()).removeRecursively();
    folder.WriteConfig("[Language]\nLANGUAGE=Chinese\n");
    QWidget owner;
    ExpectErrorBox();
    LoadLanguageFile(&owner);
    EXPECT_EQ(exitStatus, LANGUAGE_ERROR_EXIT);
}

TEST_F(LanguageTables, TextsComeFromTheProgramFolderWhateverTheWorkingDirectory) {
    folder.WriteLanguage("English.ini", LanguageFile("English", "[String]\nIDOK=OK\n"));
    folder.WriteConfig("[Language]\nLANGUAGE=English\n");
    LoadLanguageFile(nullptr);
    const QString saved = QDir::currentPath();
    // Were languageFile a relative path, the lookup below would now search the temporary directory
    // and find no text.
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    EXPECT_EQ(LookupString("IDOK"), "OK");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(saved);
}

// A file is found by the language it declares, whatever its name; a language name that
// is a path does not reach outside the language folder.
TEST_F(LanguageTables, FileIsFoundByTheLanguageItDeclares) {
    folder.WriteLanguage("English.ini", LanguageFile("Chinese"));
    folder.WriteLanguage("z.ini", LanguageFile("English"));
    // This file lies beside the language folder and declares exactly the configured name, so the
    // third case fails if the name is ever used as a path.
    folder.WriteLanguage("../Outside.ini", LanguageFile("../Outside"));
    const struct {
        const char* configured;
        const char* file;  // nullptr: none
    } cases[] = {{"English", "z.ini"}, {"Chinese", "English.ini"}, {"../Outside", nullptr}};
    for (const auto& c : cases) {
        folder.WriteConfig("[Language]\nLANGUAGE=" + QByteArray(c.configured) + "\n");
        // A load that finds nothing keeps the previous file when there is no owner. Without this
        // line the third case would still see English.ini from the second.
        languageFile.clear();
        LoadLanguageFile(nullptr);
        const QString expected =
            c.file != nullptr ? folder.LanguageDir() + "/" + c.file : QString();
        EXPECT_EQ(languageFile, expected) << c.configured;
    }
}

TEST_F(LanguageTables, ListsNamesInFileOrderAndLeavesOutWhatDoesNotFit) {
    folder.WriteLanguage("b.ini", LanguageFile("English"));
    folder.WriteLanguage("a.ini", LanguageFile("Chinese"));
    folder.WriteLanguage("c.INI", "[String]\nIDOK=x\n");  // no name: an empty entry
    folder.WriteLanguage("d.txt", LanguageFile("NotALanguage"));
    char list[LANGUAGE_LIST_SIZE];
    // Filled with x so that the ending zero can only come from ListLanguages, not from a buffer
    // that happened to be clear.
    std::memset(list, 'x', sizeof list);
    ListLanguages(list);
    // a.ini comes before b.ini although it was written later. c.INI declares no language and
    // leaves a bare CR LF, and d.txt is not listed at all.
    EXPECT_STREQ(list, "Chinese\r\nEnglish\r\n\r\n");

    // 1024 bytes hold 4 names of 250 characters with CR LF and the zero, not a fifth.
    ProgramFolder crowded;
    // Each entry takes 250 + 2 = 252 bytes. Four take 1008, or 1009 with the zero; a fifth would
    // need 1261, so it is left out whole rather than cut. The fourth entry starts at 3 * 252 =
    // 756.
    for (char c = 'a'; c <= 'e'; ++c)
        crowded.WriteLanguage(QString(QChar(c)) + ".ini", LanguageFile(QByteArray(250, c)));
    ListLanguages(list);
    EXPECT_EQ(std::strlen(list), 4u * 252u);
    EXPECT_EQ(list[4 * 252 - 2], '\r');
    EXPECT_EQ(list[3 * 252], 'd');
}

TEST_F(LanguageTables, ApplyItemTextSetsKeyTextAndEmptiesMissingKeys) {
    folder.WriteLanguage(
        "English.ini", LanguageFile("English", "[Title]\nIDD_X=Caption\n[String]\nIDC_A=Alpha\n"));
    folder.WriteConfig("[Language]\nLANGUAGE=English\n");
    LoadLanguageFile(nullptr);
    QWidget dialog;
    // Both controls start with a text, so an emptied one can be told from one that was never
    // touched.
    auto* a = new QLabel("template", &dialog);
    auto* b = new QPushButton("template", &dialog);
    SetControlId(a, 1001);
    SetControlId(b, 1002);
    ApplyItemText(&dialog, 1001, "IDC_A");
    ApplyItemText(&dialog, 1002, "IDC_MISSING");
    ApplyItemText(&dialog, 1003, "IDC_A");  // no such control: skipped
    ApplyTitle(&dialog, "idd_x");           // keys compare without case
    EXPECT_EQ(a->text(), "Alpha");
    EXPECT_EQ(b->text(), "");
    EXPECT_EQ(dialog.windowTitle(), "Caption");
    ApplyTitle(&dialog, "IDD_MISSING");
    EXPECT_EQ(dialog.windowTitle(), "");
}

TEST_F(LanguageTables, LongTextsAreCutAt255CharactersWithoutSplittingOne) {
    const QString han(300, QChar(0x6C49));
    // 254 letters, then a character outside the BMP (a surrogate pair) at the cut.
    const QString pair = QString(254, QChar('a')) + QString::fromUcs4(U"\U0001F321") + "tail";
    folder.WriteLanguage("x.ini", LanguageFile("X", "[String]\nHAN=" + han.toUtf8() +
                                                        "\nPAIR=" + pair.toUtf8() + "\n"));
    folder.WriteConfig("[Language]\nLANGUAGE=X\n");
    LoadLanguageFile(nullptr);
    EXPECT_EQ(LookupString("HAN"), QString(255, QChar(0x6C49)));
    EXPECT_EQ(LookupString("PAIR"), pair.left(256));  // 255 characters, 256 UTF-16 units
}

TEST_F(LanguageTables, FileThatIsNotUtf8IsReadAsGb18030) {
    QStringEncoder gb("GB18030");
    // Qt may be built without this codec; the test then stops here instead of failing later for an
    // unclear reason.
    ASSERT_TRUE(gb.isValid());
    const QByteArray content = gb(QString::fromUtf8(
        "[Language]\nLANGUAGE=中文\n[String]\nIDOK=确定\n[MessageBox]\nWARING=警告\n"));
    folder.WriteLanguage("Chinese.ini", content);
    // The config is UTF-8 while the language file is GB18030, so the two names match only once the
    // file's bytes have been decoded.
    folder.WriteConfig(QString::fromUtf8("[Language]\nLANGUAGE=中文\n").toUtf8());
    LoadLanguageFile(nullptr);
    ASSERT_FALSE(languageFile.isEmpty());
    EXPECT_EQ(LookupString("IDOK"), QString::fromUtf8("确定"));
    EXPECT_EQ(LookupMessage("WARING"), QString::fromUtf8("警告"));
    char list[LANGUAGE_LIST_SIZE];
    ListLanguages(list);
    EXPECT_STREQ(list, "中文\r\n");
}

TEST_F(LanguageTables, BadFilesGiveEmptyTextsAndNeverCrash) {
    QByteArray garbage(64 * 1024, '\0');
    // The same bytes on each run, with values 0 to 250, so zeros and line ends are among them. The
    // largest product, 65535 * 7919 = 518971665, still fits in an int.
    for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
    const QByteArray longLine = "[String]\nIDOK=" + QByteArray(1 << 20, 'y') + "\n";
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"garbage", LanguageFile("Bad") + garbage},
        {"long line", LanguageFile("Bad") + longLine},
        {"no sections", "LANGUAGE=Bad\nIDOK=x\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder bad;
        bad.WriteLanguage("bad.ini", c.content);
        bad.WriteConfig("[Language]\nLANGUAGE=Bad\n");
        LoadLanguageFile(nullptr);
        char list[LANGUAGE_LIST_SIZE];
        ListLanguages(list);
        // The list must leave room for its ending zero whatever the file holds.
        EXPECT_LE(std::strlen(list), static_cast<std::size_t>(LANGUAGE_LIST_SIZE - 1));
        const QString text = LookupString("IDOK");
        // Only the length is checked, because the long line does hold an IDOK text, which is cut
        // to 255 characters.
        EXPECT_LE(text.size(), 255);
        EXPECT_TRUE(LookupTitle("IDD_X").isEmpty());
    }
    // A path to a file that does not exist must give an empty text as well.
    languageFile = folder.Path() + "/missing.ini";
    EXPECT_TRUE(LookupString("IDOK").isEmpty());
}

TEST_F(LanguageTables, KeyedMessageShowsMessageBoxTextsAndReturnsTheButton) {
    folder.WriteLanguage(
        "English.ini",
        LanguageFile("English",
                     "[String]\nIDOK=Fine\nIDCANCEL=Back\n[MessageBox]\n"
                     "REQUEST=Confirm\nIDD_CALYX_DIALOGa=Leave the engineer level?\n"));
    folder.WriteConfig("[Language]\nLANGUAGE=English\n");
    LoadLanguageFile(nullptr);
    // Without an owner no box is shown and the result is 0, which is no button's value.
    EXPECT_EQ(ShowKeyedMessage("REQUEST", nullptr, "IDD_CALYX_DIALOGa", MB_OKCANCEL), 0);

    QWidget owner;
    QString caption, text, okText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Set before the call, which blocks until a button is clicked. The captured locals outlive the
    // call, so writing to them by reference is valid.
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // Button texts come from [String], here IDOK=Fine, while the caption and the text come
        // from [MessageBox].
        okText = box->button(QMessageBox::Ok)->text();
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    const int result =
        ShowKeyedMessage("REQUEST", &owner, "IDD_CALYX_DIALOGa", MB_ICONQUESTION | MB_OKCANCEL);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(caption, "Confirm");
    EXPECT_EQ(text, "Leave the engineer level?");
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(okText, "Fine");

    OnNextModal([](QWidget* modal) {
        QTest::mouseClick(qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok),
                          Qt::LeftButton);
    });
    // Without MB_OKCANCEL the box still has an OK button, and clicking it returns IDOK.
    EXPECT_EQ(ShowKeyedMessage("WARING", &owner, "IDD_PUBLIC_a", MB_ICONWARNING), IDOK);
}

}  // namespace
