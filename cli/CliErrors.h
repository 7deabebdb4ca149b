#pragma once
// Every way calyx-cli can fail: its exit status and the one line it prints, in one table.

#include <cstdint>
#include <string>

#include "link/CommPort.h"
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
// Why a list was not answered: its outcome code and the port's last error.
CliError OutcomeFailure(std::uintptr_t outcome, PortError portError);
// The table's text with the detail put in.
std::string ErrorText(CliError error, const std::string& detail);
// "calyx-cli: " and ErrorText.
std::string ErrorLine(CliError error, const std::string& detail);
// Why a port could not be taken, as one of the port errors above.
CliError PortOpenError(PortError error);
// The table's text for `detail`, naming the device's group or its owner where the text
// has a place for them (unknown ownership: the dialout group, "another user").
std::string PermissionErrorText(CliError error, const std::string& detail,
                                const PortOwnership& ownership);
// "calyx-cli: " and PermissionErrorText: PortPermission or PortNotYours for `port`.
std::string PermissionErrorLine(CliError error, const std::string& port,
                                const PortOwnership& ownership);
