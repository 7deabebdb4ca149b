#pragma once
// Where the desktop program finds its files: the language files, the program settings
// and the user's Config.ini where sim/ProgramPaths.h says.

#include <QString>
#include <string>

#include "sim/ProgramPaths.h"

class QWidget;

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
