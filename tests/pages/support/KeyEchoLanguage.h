#pragma once
// A language file whose texts are the keys themselves, so a test sees which key a
// control got.

#include <QTemporaryDir>
#include <span>

class KeyEchoLanguage {
public:
    // With a reset code, a settings file holding it is in use while the fixture lives.
    explicit KeyEchoLanguage(std::span<const char* const> keys, const char* resetCode = nullptr);
    ~KeyEchoLanguage();

    KeyEchoLanguage(const KeyEchoLanguage&) = delete;
    KeyEchoLanguage& operator=(const KeyEchoLanguage&) = delete;

private:
    void WriteLanguageFile(std::span<const char* const> keys);
    void WriteSettingsFile(const char* resetCode);
    void SelectLanguage();

    QTemporaryDir dir_;
    bool hasSettings_ = false;
};
