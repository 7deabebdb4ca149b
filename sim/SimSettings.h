#pragma once
// Where the simulated unit finds the factory-reset authorisation text: it is a program
// setting (calyx-settings.ini, [Device] FACTORY_RESET_CODE), never part of the source.

#include <string>

// The folder of the running program, empty when unknown.
std::string ProgramFolder();
// FACTORY_RESET_CODE of a settings file, cut to 31 characters; empty when missing.
std::string ResetCodeFromSettings(const std::string& settingsFile);
// CALYX_RESET_CODE from the environment when set, else the program settings file
// (sim/ProgramPaths.h says where).
std::string DefaultResetCode();
