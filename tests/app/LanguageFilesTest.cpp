// The shipped language files: every key the program reads exists, with a text, in
// every file. The keys are the string literals of the sources that look like language
// keys, so a key added to the code without a text fails here.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "link/IniFile.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

// Scans the text of the sources with a regular expression instead of asking the program, so a key
// inside a C++ comment counts too if it stands in quotes. QDirIterator gets no Subdirectories
// flag, so just the files directly in app and pages are read. The set folds a key used in several
// places into one.
QSet<QString> KeysReadBySources() {
    // The closing quote must follow the key at once, so a literal that goes on with other
    // characters, such as a blank, does not match. Group 1 leaves the quotes out of the captured
    // key.
    static const QRegularExpression literal(
        QStringLiteral("\"(ID[DC]_[A-Za-z0-9_]+|IDOK|IDCANCEL)\""));
    QSet<QString> keys;
    for (const char* layer : {"app", "pages"}) {
        QDirIterator files(QStringLiteral(CALYX_SOURCE_DIR "/") + layer,
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto& match : literal.globalMatch(text)) keys.insert(match.captured(1));
        }
    }
    return keys;
}

// Merges the three sections into one set, so a key counts wherever its text stands. A key with an
// empty value is left out and therefore looks the same as a missing one. Names are lower-cased
// here, so callers must lower-case what they look up.
QSet<QString> KeysWithText(const std::string& path) {
    QSet<QString> keys;
    for (const char* section : {"Title", "String", "MessageBox"})
        for (const auto& [key, value] : IniReadSection(path, section))
            if (!value.empty()) keys.insert(QString::fromStdString(key).toLower());
    return keys;
}

// The order matters: ChineseAndEnglishHaveTheSameKeys takes index 0 as Chinese and index 1 as
// English.
QStringList ShippedFiles() {
    return {ShippedBinDir() + "/Language/Chinese.ini", ShippedBinDir() + "/Language/English.ini"};
}

TEST(LanguageFiles, EveryKeyTheSourcesReadHasATextInEveryFile) {
    const QSet<QString> keys = KeysReadBySources();
    // Guards against an empty pass: with a wrong source directory or a broken pattern the set
    // would be empty, and the loops below would check nothing and succeed.
    ASSERT_GT(keys.size(), 20);  // the shell's own dialogs alone read more
    for (const QString& file : ShippedFiles()) {
        SCOPED_TRACE(file.toStdString());
        const QSet<QString> present = KeysWithText(QFile::encodeName(file).toStdString());
        // A key passes with its own text or with that of its first variant, so IDD_DIALOG_PASSWORD
        // is satisfied by idd_dialog_passworda. The allowance holds for each scanned key; variants
        // with later letters are checked by name in MessageCaptionsAndPageStateKeysArePresent.
        for (const QString& key : keys) {
            // The password caption key is built from a prefix and a letter.
            const bool found = present.contains(key.toLower()) ||
                               present.contains(key.toLower() + QLatin1Char('a'));
            EXPECT_TRUE(found) << key.toStdString();
        }
    }
}

TEST(LanguageFiles, UnitsAreWrittenAsATechnicianReadsThem) {
    // Just the speed unit differs between the languages; the temperature unit is the same in both
    // files and is compared directly in the loop.
    const struct {
        const char* file;
        const char* rpm;
    } files[] = {{"Chinese.ini", "转/分"}, {"English.ini", "rpm"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::string path =
            QFile::encodeName(ShippedBinDir() + "/Language/" + f.file).toStdString();
        EXPECT_EQ(IniRead(path, "String", "IDC_STATIC_UNIT_C"), "°C");
        EXPECT_EQ(IniRead(path, "String", "IDC_STATIC_UNIT_RPM"), f.rpm);
        // Goes beyond the two units: no value in these sections may contain a backquote, so a
        // degree sign typed as one is caught wherever it stands.
        for (const char* section : {"Title", "String", "MessageBox"})
            for (const auto& [key, value] : IniReadSection(path, section))
                EXPECT_EQ(value.find('`'), std::string::npos) << key << "=" << value;
    }
}

TEST(LanguageFiles, MessageCaptionsAndPageStateKeysArePresent) {
    // Keys chosen at run time (captions, state texts) never appear whole in a literal
    // list of one dialog, so they are named here.
    const QStringList keys = {"WARING",
                              "ERROR",
                              "REQUEST",
                              "IDD_PUBLIC_a",
                              "IDD_DIALOG_PASSWORDa",
                              "IDD_CALYX_DIALOGa",
                              "IDC_STATIC_TM11a",
                              "IDC_STATIC_TM11b",
                              "IDC_STATIC_TM11c",
                              "IDC_STATIC_TM11d",
                              "IDC_STATIC_TM11e",
                              "IDC_STATIC_I30a",
                              "IDC_STATIC_I30b",
                              "IDC_STATIC_I31a",
                              "IDC_STATIC_I31b",
                              "IDC_STATIC_I31c",
                              "IDC_STATIC_I32a",
                              "IDC_STATIC_I32b",
                              "IDC_STATIC_I33a",
                              "IDC_STATIC_I33b",
                              "IDC_STATIC_I34a",
                              "IDC_STATIC_I34b",
                              "IDC_STATIC_I35a",
                              "IDC_STATIC_I35b",
                              "IDC_STATIC_I36a",
                              "IDC_STATIC_I36b",
                              "IDC_BUTTON_I5a",
                              "IDC_BUTTON_I5b",
                              "IDC_BUTTON_I7a",
                              "IDC_BUTTON_I7b",
                              "IDC_BUTTON_TM5a",
                              "IDC_BUTTON_TM5b",
                              "IDC_STATIC_P20a",
                              "IDC_STATIC_P20b",
                              "IDC_STATIC_50_TITLE",
                              "IDC_STATIC_50_CURVE_0"};
    for (const QString& file : ShippedFiles()) {
        SCOPED_TRACE(file.toStdString());
        const QSet<QString> present = KeysWithText(QFile::encodeName(file).toStdString());
        // No variant letter is tried here, unlike in the scan test: each name must exist exactly
        // as listed, apart from letter case.
        for (const QString& key : keys)
            EXPECT_TRUE(present.contains(key.toLower())) << key.toStdString();
    }
}

TEST(LanguageFiles, ChineseAndEnglishHaveTheSameKeys) {
    const QStringList files = ShippedFiles();
    const auto chinese = KeysWithText(QFile::encodeName(files[0]).toStdString());
    const auto english = KeysWithText(QFile::encodeName(files[1]).toStdString());
    // Set equality works in both directions, so an extra key in either file fails as much as a
    // lacking one. A key that is blank in one file and filled in the other is a difference too,
    // because KeysWithText drops blank values.
    EXPECT_EQ(chinese, english);
    // Read separately, because the Language section is not among those KeysWithText collects.
    EXPECT_EQ(IniRead(QFile::encodeName(files[0]).toStdString(), "Language", "LANGUAGE"),
              "Chinese");
    EXPECT_EQ(IniRead(QFile::encodeName(files[1]).toStdString(), "Language", "LANGUAGE"),
              "English");
}

}  // namespace
