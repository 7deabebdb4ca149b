#pragma once
// Program settings kept apart from Config.ini in calyx-settings.ini (the system file
// /etc/calyx/calyx-settings.ini when installed; where: sim/ProgramPaths.h):
// the factory access codes and the engineer password, stored only as salted hashes and
// checked by verification, and the factory-reset authorisation text, stored as is
// because the device expects it on the wire. Nothing here is ever logged or shown.

#include <QString>
#include <string>
#include <string_view>

#include "link/SecretCheck.h"

inline constexpr const char* PROGRAM_SETTINGS_FILE = "calyx-settings.ini";
inline constexpr std::size_t ENGINEER_PASSWORD_MAX = 8;
inline constexpr std::size_t FACTORY_RESET_CODE_MAX = 31;

// Path of the settings file: programDir/calyx-settings.ini unless set explicitly (the
// program sets it at start from where it is installed).
std::string ProgramSettingsPath();
void SetProgramSettingsPath(const std::string& path);  // empty: back to the default
// The locally set engineer password beside the settings file; its hash wins over the
// settings file's, which stays the fallback.
std::string EngineerPasswordPath();

// A secret with the stored hash it must match, read from the settings file when made.
SecretCheck FactoryCodeCheck(std::string_view code);  // [Factory] PURVIEW's hash
SecretCheck EepromCodeCheck(std::string_view code);   // [Factory] EEPROM's hash

bool CheckFactoryCode(std::string_view code);  // [Factory] PURVIEW against the hash
bool CheckEepromCode(std::string_view code);   // [Factory] EEPROM against the hash
bool VerifyEngineerPassword(std::string_view password);
// Stores a new hash in EngineerPasswordPath(); false for an empty or too long password
// or a failed write.
bool SetEngineerPassword(std::string_view password);
// The authorisation text for the restore-factory command, at most 31 characters.
std::string FactoryResetCode();

// `calyx --set-engineer-password`: asks twice on the terminal without echo and stores
// the hash. Returns the process exit status.
int RunSetEngineerPassword();
