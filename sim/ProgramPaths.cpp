/*
 * Works out where the shipped data, the program settings and the user's Config.ini lie.
 * FindProgramPaths decides between build tree and installed layout by the marker file, while
 * ChooseConfigFile takes the first usable candidate. Neither creates a file or folder, so a
 * returned path may not exist yet.
 */
#include "sim/ProgramPaths.h"

#include <sys/stat.h>

#include <filesystem>

#include "sim/SimSettings.h"

// Set by the build from the install directories: both relative to the program folder.
#ifndef CALYX_DATA_FROM_BIN
#define CALYX_DATA_FROM_BIN "../share/calyx"
#endif
#ifndef CALYX_SETTINGS_FROM_BIN
#define CALYX_SETTINGS_FROM_BIN "../etc/calyx"
#endif
#ifndef CALYX_INSTALL_BINDIR
#define CALYX_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

constexpr const char* CONFIG_NAME = "Config.ini";

bool Exists(const std::string& path) {
    // lstat does not follow links, so a Config.ini that is a dangling link still counts as
    // present.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Only absolute values count: a relative XDG_CONFIG_HOME is invalid and ignored.
bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string UserConfigFolder(const char* xdgConfigHome, const char* home) {
    if (IsAbsolute(xdgConfigHome)) {
        return std::string(xdgConfigHome) + "/calyx";
    }
    if (IsAbsolute(home)) {
        return std::string(home) + "/.config/calyx";
    }
    // Empty tells ChooseConfigFile that neither variable gave a usable folder.
    return {};
}

std::string Normal(const std::string& folder, const char* relative) {
    // "/opt/x/bin" with "../share/calyx" gives "/opt/x/share/calyx". The ".." is resolved in the
    // text alone, so the folders need not exist; an absolute second part would replace the folder
    // altogether.
    return (std::filesystem::path(folder) / relative).lexically_normal().string();
}

}  // namespace

ProgramPaths FindProgramPaths(const std::string& programFolder) {
    ProgramPaths paths;
    // An unknown folder is never the working folder, which the user controls.
    const std::string folder =
        programFolder.empty() ? std::string(CALYX_INSTALL_BINDIR) : programFolder;
    // The marker has to be a regular file; a folder of that name does not select the build tree.
    paths.buildTree = IsRegularFile(folder + "/" + BUILD_TREE_MARKER);
    if (paths.buildTree) {
        paths.dataDir = folder;
        paths.settingsFile = folder + "/" + PROGRAM_SETTINGS_FILE_NAME;
        return paths;
    }
    paths.dataDir = Normal(folder, CALYX_DATA_FROM_BIN);
    paths.settingsFile = Normal(folder, CALYX_SETTINGS_FROM_BIN) + "/" + PROGRAM_SETTINGS_FILE_NAME;
    return paths;
}

ProgramPaths RunningProgramPaths() {
    return FindProgramPaths(ProgramFolder());
}

std::string ChooseConfigFile(const std::string& option, const char* xdgConfigHome,
                             const char* home) {
    if (!option.empty()) {
        // Taken without an existence test, so a mistyped --config does not silently fall back to
        // another file.
        return option;
    }
    if (Exists(CONFIG_NAME)) {
        return CONFIG_NAME;
    }
    const std::string folder = UserConfigFolder(xdgConfigHome, home);
    return folder.empty() ? std::string(CONFIG_NAME) : folder + "/" + CONFIG_NAME;
}
