/*
 * Gives tests an isolated program folder and a way to answer modal dialogs. A ProgramFolder swaps
 * three globals, programDir, configFile and languageFile, for ones inside a temporary directory
 * and puts the old values back when it ends, so code that reads them works on files the test
 * wrote. Because the globals are shared, nested instances must end in reverse order.
 */
#include "tests/shell/support/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "shell/AppGlobals.h"
#include "shell/LanguageTables.h"

namespace {

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content);
}

}  // namespace

ProgramFolder::ProgramFolder()
    : savedProgramDir_(programDir), savedConfigFile_(configFile), savedLanguageFile_(languageFile) {
    // QFile creates no missing directories, so WriteLanguage and CopyShippedLanguages depend on
    // this folder being there first.
    QDir(dir_.path()).mkdir(QStringLiteral("Language"));
    programDir = dir_.path();
    configFile = ConfigPath();
    languageFile.clear();
}

ProgramFolder::~ProgramFolder() {
    // The members are destroyed after this body, so the globals no longer name the temporary
    // directory when dir_ removes it.
    programDir = savedProgramDir_;
    configFile = savedConfigFile_;
    languageFile = savedLanguageFile_;
}

void ProgramFolder::WriteLanguage(const QString& fileName, const QByteArray& content) const {
    WriteFile(LanguageDir() + QLatin1Char('/') + fileName, content);
}

void ProgramFolder::CopyShippedLanguages() const {
    for (const QString& name : {QStringLiteral("Chinese.ini"), QStringLiteral("English.ini")})
        QFile::copy(ShippedBinDir() + QStringLiteral("/Language/") + name,
                    LanguageDir() + QLatin1Char('/') + name);
}

void ProgramFolder::WriteConfig(const QByteArray& content) const {
    WriteFile(dir_.path() + QStringLiteral("/Config.ini"), content);
}

QByteArray ProgramFolder::ReadConfig() const {
    QFile file(dir_.path() + QStringLiteral("/Config.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string ProgramFolder::ConfigPath() const {
    return QFile::encodeName(dir_.path() + QStringLiteral("/Config.ini")).toStdString();
}

QByteArray LanguageFile(const QByteArray& name, const QByteArray& extra) {
    return "[Language]\nLANGUAGE=" + name + "\n" + extra;
}

void OnNextModal(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        // Stopping first keeps the action from running twice if it enters an event loop itself.
        // Deletion is deferred because this lambda, and the action it holds, belong to the timer's
        // connection and must outlive the call.
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

QString ShippedBinDir() {
    return QStringLiteral(CALYX_BIN_DIR);
}
