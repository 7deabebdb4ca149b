#pragma once
// Process-wide values of the user interface, owned by the application shell. All are
// touched on the user-interface thread only. linkStatusShown lives in linkState.

#include <QString>
#include <string>

extern int engineerMode;         // 0 technician, 1 engineer
extern int factoryMode;          // Config.ini [Factory] PURVIEW matched the factory code
extern int eepromButtonEnabled;  // Config.ini [Factory] EEPROM matched the EEPROM code
extern QString programDir;       // folder of the program file, no trailing separator

// Sets programDir from the running executable's folder.
void InitProgramDir();

// Config.ini in the working directory (the file every Config.ini reader and writer uses;
// tests may point it elsewhere).
extern std::string configFile;
