// The language dialog: sorted names, the configured one preselected, OK stores and
// switches the language, Cancel and the swallowed keys change nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/LanguageDlg.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

// Works on a temporary program folder with three small language files and a config naming English,
// and operates the dialog by simulated clicks and keys. Each test creates its dialog once the
// files it needs are in place, then judges the outcome by the dialog's result, the stored language
// name and the current languageFile.
class LanguageDlg : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteLanguage(
            "en.ini", LanguageFile("English",
                                   "[Title]\nIDD_DIALOG_LANGUAGE=Language\n"
                                   "[String]\nIDC_STATIC_L1=In use:\nIDOK=OK\nIDCANCEL=Cancel\n"));
        folder.WriteLanguage("zh.ini", LanguageFile("Chinese", "[String]\nIDOK=确定\n"));
        folder.WriteLanguage("aa.ini", LanguageFile("Deutsch", "[String]\nIDOK=Gut\n"));
        folder.WriteConfig("[Language]\nLANGUAGE=English\n");
        // Comes after the config is written, so that en.ini becomes the current file; the Cancel
        // test relies on that.
        LoadLanguageFile(nullptr);
    }

    ProgramFolder folder;
};

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

TEST_F(LanguageDlg, ListsNamesSortedAndPreselectsTheConfiguredOne) {
    // Only the config changes here, not the loaded file: the preselection follows Deutsch while
    // the title and label still come from en.ini.
    folder.WriteConfig("[Language]\nLANGUAGE=Deutsch\n");
    CLanguageDlg dialog;
    auto* combo = ControlById<QComboBox>(&dialog, CLanguageDlg::IDC_COMBO_LANGUAGE);
    ASSERT_NE(combo, nullptr);
    // Sorted by file name, the list would read Deutsch, English, Chinese, so this order shows that
    // the language names are what is sorted.
    EXPECT_EQ(Items(combo), (QStringList{"Chinese", "Deutsch", "English"}));
    EXPECT_EQ(combo->currentText(), "Deutsch");
    EXPECT_EQ(dialog.windowTitle(), "Language");
    EXPECT_EQ(ControlById<QLabel>(&dialog, CLanguageDlg::IDC_STATIC_L1)->text(), "In use:");
    EXPECT_EQ(ControlById<QLabel>(&dialog, CLanguageDlg::IDC_STATIC_L1)
                  ->palette()
                  .color(QPalette::WindowText),
              QColor(0, 0, 128));
}

TEST_F(LanguageDlg, OkStoresTheChoiceAndSwitchesTheLanguageFile) {
    CLanguageDlg dialog;
    dialog.show();
    auto* combo = ControlById<QComboBox>(&dialog, CLanguageDlg::IDC_COMBO_LANGUAGE);
    combo->setCurrentIndex(combo->findText("Chinese"));
    QTest::mouseClick(ControlById<QPushButton>(&dialog, IDOK), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(ConfiguredLanguage(), "Chinese");
    EXPECT_EQ(languageFile, folder.LanguageDir() + "/zh.ini");
    EXPECT_EQ(LookupString("IDOK"), QString::fromUtf8("确定"));
}

TEST_F(LanguageDlg, CancelAndSwallowedKeysChangeNothing) {
    CLanguageDlg dialog;
    dialog.show();
    auto* combo = ControlById<QComboBox>(&dialog, CLanguageDlg::IDC_COMBO_LANGUAGE);
    // The selection is moved off English first, so that a key or Cancel storing it by mistake
    // would show in the config.
    combo->setCurrentIndex(combo->findText("Deutsch"));
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        // Sent to the combo box as well as the dialog, since a focused child sees a key before its
        // parent does.
        QTest::keyClick(combo, key);
        QTest::keyClick(&dialog, key);
        EXPECT_TRUE(dialog.isVisible()) << key;
    }
    QTest::mouseClick(ControlById<QPushButton>(&dialog, IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    EXPECT_EQ(ConfiguredLanguage(), "English");
    EXPECT_EQ(languageFile, folder.LanguageDir() + "/en.ini");
}

TEST_F(LanguageDlg, ExecReturnsIdokAndTheCloseBoxIdcancel) {
    {
        CLanguageDlg dialog;
        // exec() blocks until the dialog closes, so the action has to be armed beforehand.
        OnNextModal([](QWidget* modal) { modal->close(); });
        EXPECT_EQ(dialog.exec(), IDCANCEL);
    }
    CLanguageDlg dialog;
    OnNextModal([](QWidget* modal) {
        QTest::mouseClick(ControlById<QPushButton>(modal, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), IDOK);
    // OK with the selection untouched stores the preselected name again.
    EXPECT_EQ(ConfiguredLanguage(), "English");
}

}  // namespace
