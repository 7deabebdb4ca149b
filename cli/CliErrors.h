#pragma once
// Every way calyx-cli can fail: its exit status and the one line it prints, in one table.

#include <string>

#include "link/PortOwnership.h"

enum class CliError {
    None,
    Usage,
    ConfigMissing,
    ConfigNotFile,
    NoAnswer,
    Aborted,
    PortNotPresent,
    PortCannotOpen,
    PortPermission,  // joining the device's group would help
    PortNotYours,    // no group of this user would help
    PortBusy,
    PortNotSerial,
    PortSettings,
    PortRefused,
    PortUnreachable,
    PortTimedOut,
    SimulatorFailed,
    EepromWrite,
    CsvWrite,
    ListenFailed,
    ListenInUse,
    ListenNotHere,
    ListenPrivileged,
    NotHeld,
    WriteCut,
    WriteUnknown,
    ReadBackFailed,
    PasswordWrong,
    FactoryCodeWrong,
    SecretMissing,
    SecretFileUnsafe,
    SettingsMissing,
};

inline constexpr int EXIT_ANSWERED = 0;
inline constexpr int EXIT_NO_ANSWER = 1;
inline constexpr int EXIT_NO_PORT = 2;
inline constexpr int EXIT_NOT_HELD = 4;
inline constexpr int EXIT_CANNOT_OPEN = 3;
inline constexpr int EXIT_USAGE = 64;
inline constexpr int EXIT_UNAVAILABLE = 69;
inline constexpr int EXIT_CANNOT_CREATE = 73;
inline constexpr int EXIT_NO_PERMISSION = 77;

int ExitStatus(CliError error);
// "calyx-cli: " and the table's text with the detail put in.
std::string ErrorLine(CliError error, const std::string& detail);
// PortPermission or PortNotYours for `port`, naming the device's group or its owner.
std::string PermissionErrorLine(CliError error, const std::string& port,
                                const PortOwnership& ownership);
