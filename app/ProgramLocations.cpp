/*
 * Works out the paths the desktop program depends on and puts them into shared state: programDir,
 * configFile and the program settings path. InitProgramFiles has to run before the manual lookup
 * and the settings checks, which read that state; InitProgramLocations calls it first. The other
 * functions find the manual page and report a missing settings file on stderr or in a message box.
 */
#include "app/ProgramLocations.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/AppGlobals.h"
#include "shell/LanguageTables.h"
#include "shell/ProgramSettings.h"
#include "sim/ProgramPaths.h"

namespace {

// lstat does not follow links, so a symbolic link counts as present even when its target is gone;
// any failure counts as absent.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Like mkdir -p, private to the user; the parent folders as the umask says.
void MakeFolders(const std::string& folder) {
    // The search starts at 1 to pass over a leading slash. For /a/b/c this makes /a and /a/b;
    // failures here are ignored, because the last mkdir fails too if a parent is really absent.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0777);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        std::fprintf(stderr, "calyx: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
}

// English: stderr is written before any language file is read.
std::string MissingSettingsText() {
    return "The program settings file " + ProgramSettingsPath() +
           " is missing: the engineer password, the factory codes and the factory reset are "
           "unavailable. Reinstall the program.";
}

// The language file's words with the path on a line of its own; English without one.
QString MissingSettingsMessage() {
    const QString text = LookupMessage("IDD_SETTINGS_b");
    if (text.isEmpty()) return QString::fromStdString(MissingSettingsText());
    return text + QLatin1Char('\n') + QFile::decodeName(ProgramSettingsPath().c_str());
}

}  // namespace

void InitProgramFiles() {
    const ProgramPaths paths = RunningProgramPaths();
    programDir = QFile::decodeName(paths.dataDir.c_str());
    SetProgramSettingsPath(paths.settingsFile);
}

void InitProgramLocations(const std::string& configOption) {
    InitProgramFiles();

    configFile =
        ChooseConfigFile(configOption, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const std::size_t slash = configFile.rfind('/');
    // Folders are made only when no option named the file; an existing file already has its
    // folder.
    if (configOption.empty() && slash != std::string::npos && !Exists(configFile))
        MakeFolders(configFile.substr(0, slash));
}

QString UserManualPath() {
    const QStringList folders = {programDir + QStringLiteral("/manual"),
                                 programDir + QStringLiteral("/../doc/calyx/manual")};
    QStringList pages;
    if (ConfiguredLanguage() == QStringLiteral("Chinese")) pages << QStringLiteral("index.zh.html");
    pages << QStringLiteral("index.html");
    // Language goes before folder: a Chinese page in the second folder wins over the English one
    // in the first.
    for (const QString& page : pages)
        for (const QString& folder : folders) {
            const QFileInfo file(folder + QLatin1Char('/') + page);
            if (file.isFile()) return file.absoluteFilePath();
        }
    return {};
}

bool ProgramSettingsFound() {
    return Exists(ProgramSettingsPath());
}

bool CheckProgramSettingsPresent() {
    if (ProgramSettingsFound()) return true;
    std::fprintf(stderr, "calyx: %s\n", MissingSettingsText().c_str());
    return false;
}

void ShowMissingProgramSettings(QWidget* owner) {
    QString caption = LookupMessage("WARING");
    if (caption.isEmpty()) caption = QStringLiteral("Warning");
    QMessageBox box(QMessageBox::Warning, caption, MissingSettingsMessage(), QMessageBox::Ok,
                    owner);
    box.exec();
}
