#pragma once
// Where the desktop program finds its files: the language files and the program
// settings where sim/ProgramPaths.h says, and the user's Config.ini:
//   1. the file named with --config;
//   2. Config.ini in the working folder, when there is one (a folder kept per unit);
//   3. $XDG_CONFIG_HOME/calyx/Config.ini, or ~/.config/calyx/Config.ini without it
//      (a start from the menu: the settings follow the user, whatever the folder).

#include <QString>
#include <string>

class QWidget;

// The Config.ini to use. `option` is the --config value (empty when not given);
// `xdgConfigHome` and `home` are the environment's values (null when unset). An empty
// result means no usable folder (no HOME either).
std::string ChooseConfigFile(const std::string& option, const char* xdgConfigHome,
                             const char* home);

// Points the shell at the running program's language folder and program settings.
void InitProgramFiles();
// InitProgramFiles, and the Config.ini ChooseConfigFile picks from the environment;
// creates the per-user folder for it when that is the one.
void InitProgramLocations(const std::string& configOption);

// The user manual's page in the language in use, or the English one: beside the program
// in the build tree, <prefix>/share/doc/calyx/manual installed. Empty when there is none.
QString UserManualPath();

// Whether the program settings file is there.
bool ProgramSettingsFound();
// The same; when not, says so on stderr.
bool CheckProgramSettingsPresent();
// The same in a message box over `owner`, in the words of the language file (English
// before one is loaded).
void ShowMissingProgramSettings(QWidget* owner);
