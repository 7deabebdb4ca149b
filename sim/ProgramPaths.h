#pragma once
// Where the programs find their shipped files. Run from the build tree (the program's
// folder holds the build-tree marker), the language files and the program settings lie
// beside the program. Installed, they are found relative to the program's own folder,
// so an unpacked package works wherever it is unpacked: the language files in
// <prefix>/share/calyx and the program settings in the system configuration folder
// (/etc/calyx for the /usr prefix). Nothing in the user's folders is looked at: the
// program settings hold secrets a user must not replace.
//
// Both programs take the user's Config.ini from, in this order:
//   1. the file named with --config;
//   2. Config.ini in the working folder, when there is one (a folder kept per unit);
//   3. $XDG_CONFIG_HOME/calyx/Config.ini, or ~/.config/calyx/Config.ini without it
//      (a start from the menu: the settings follow the user, whatever the folder).

#include <string>

inline constexpr const char* BUILD_TREE_MARKER = "calyx-build-tree";
inline constexpr const char* PROGRAM_SETTINGS_FILE_NAME = "calyx-settings.ini";

struct ProgramPaths {
    std::string dataDir;       // holds the Language folder
    std::string settingsFile;  // calyx-settings.ini (may not exist)
    bool buildTree = false;
};

// The paths for a program whose executable lies in `programFolder` (empty: unknown,
// taken as the install folder).
ProgramPaths FindProgramPaths(const std::string& programFolder);
// The paths for the running program (its folder from /proc/self/exe).
ProgramPaths RunningProgramPaths();

// The Config.ini to use. `option` is the --config value (empty when not given);
// `xdgConfigHome` and `home` are the environment's values (null when unset). Without a
// usable folder (no HOME either) it is Config.ini in the working folder.
std::string ChooseConfigFile(const std::string& option, const char* xdgConfigHome,
                             const char* home);
