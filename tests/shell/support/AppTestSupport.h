#pragma once
// Shared fixtures of the shell's tests: a throw-away program folder (Language files,
// Config.ini) and a helper that acts on the next modal dialog.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <string>

class QWidget;

// A program folder in a temporary directory: programDir points at it, Config.ini lives
// in it, and the active language file is cleared. Everything is restored afterwards.
class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    QString Path() const { return dir_.path(); }
    QString LanguageDir() const { return dir_.path() + QStringLiteral("/Language"); }
    void WriteLanguage(const QString& fileName, const QByteArray& content) const;
    // The shipped Chinese.ini and English.ini, as the build copied them.
    void CopyShippedLanguages() const;
    void WriteConfig(const QByteArray& content) const;
    QByteArray ReadConfig() const;
    std::string ConfigPath() const;

private:
    QTemporaryDir dir_;
    QString savedProgramDir_;
    std::string savedConfigFile_;
    QString savedLanguageFile_;
};

// A minimal language file with the given display name and extra lines.
QByteArray LanguageFile(const QByteArray& name, const QByteArray& extra = {});

// Runs `action` on the next modal widget that appears (polled from the event loop).
void OnNextModal(std::function<void(QWidget*)> action);

// The folder the build copies the program's files into.
QString ShippedBinDir();
