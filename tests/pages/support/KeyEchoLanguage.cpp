/*
 * Builds a temporary program folder in which each given key is its own text, and makes the
 * program's globals point at it. The constructor writes the language file and any settings file
 * first and loads last, because the load needs the files on disk.
 */
#include "tests/pages/support/KeyEchoLanguage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "shell/AppGlobals.h"
#include "shell/LanguageTables.h"
#include "shell/ProgramSettings.h"

KeyEchoLanguage::KeyEchoLanguage(std::span<const char* const> keys, const char* resetCode) {
    WriteLanguageFile(keys);
    if (resetCode != nullptr) WriteSettingsFile(resetCode);
    SelectLanguage();
}

KeyEchoLanguage::~KeyEchoLanguage() {
    // Resets the path only if this object set it, so a fixture without a reset code leaves the
    // current path alone.
    if (hasSettings_) SetProgramSettingsPath({});
}

void KeyEchoLanguage::WriteLanguageFile(std::span<const char* const> keys) {
    QDir(dir_.path()).mkpath(QStringLiteral("Language"));
    QFile file(dir_.filePath(QStringLiteral("Language/Echo.ini")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = "[Language]\r\nLANGUAGE=Echo\r\n[String]\r\n";
    for (const char* key : keys) text += QByteArray(key) + "=" + key + "\r\n";
    text += "[MessageBox]\r\nWARING=Warning\r\nIDD_PUBLIC_a=Engineers only\r\n";
    file.write(text);
}

void KeyEchoLanguage::WriteSettingsFile(const char* resetCode) {
    QFile settings(dir_.filePath(QStringLiteral("settings.ini")));
    EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QByteArray("[Device]\r\nFACTORY_RESET_CODE=") + resetCode + "\r\n");
    // Closing flushes the buffered text, so whoever reads the path set next finds the whole file.
    settings.close();
    SetProgramSettingsPath(settings.fileName().toStdString());
    hasSettings_ = true;
}

void KeyEchoLanguage::SelectLanguage() {
    QFile config(dir_.filePath(QStringLiteral("Config.ini")));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[Language]\r\nLANGUAGE=Echo\r\n");
    config.close();
    programDir = dir_.path();
    configFile = config.fileName().toStdString();
    // Without an owner a failed load shows no error box, so a test cannot hang here.
    LoadLanguageFile(nullptr);
}
