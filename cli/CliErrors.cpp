/*
 * Maps each failure to an exit status and a one-line message through one constant table. A request
 * that was not answered comes in as an outcome code with the port's last error: OutcomeFailure
 * picks the CliError and hands a failed open on to PortOpenError. Both text functions meet in
 * PermissionErrorText, which finds the row with Entry and fills its slots; ErrorText goes there
 * with a default PortOwnership. ExitStatus reads the same row, so status and message stay paired.
 * Nothing here prints or keeps state between calls.
 */
#include "cli/CliErrors.h"

#include <cstdio>
#include <string_view>

#include "link/LinkEngine.h"

namespace {

struct ErrorEntry {
    CliError error;
    int status;
    std::string_view text;  // "{}" stands for the detail; {group} and {owner} for the device's
};

// Rows are found by their error, not by position, so they need not follow the enum's order. The
// None row must stay first, though, because Entry falls back to it. A CliError without a row would
// come out as status 0 with an empty text, so a new enumerator needs its row here.
constexpr ErrorEntry ERRORS[] = {
    {CliError::None, EXIT_ANSWERED, ""},
    {CliError::Usage, EXIT_USAGE, "{} (see calyx-cli --help)"},
    {CliError::ConfigMissing, EXIT_USAGE, "settings file {} does not exist (see calyx-cli --help)"},
    {CliError::ConfigNotFile, EXIT_USAGE,
     "settings file {} is not a regular file (see calyx-cli --help)"},
    {CliError::NoAnswer, EXIT_NO_ANSWER,
     "no valid answer from the unit on {}; check cable, unit power and line settings"},
    {CliError::Aborted, EXIT_NO_ANSWER, "interrupted before the unit answered"},
    {CliError::PortNotPresent, EXIT_NO_PORT, "serial port {} is not present (see calyx-cli ports)"},
    {CliError::PortCannotOpen, EXIT_CANNOT_OPEN, "serial port {} cannot be opened"},
    {CliError::PortPermission, EXIT_CANNOT_OPEN,
     "serial port {} cannot be opened: permission denied (add your user to the {group} group: "
     "sudo usermod -aG {group} $USER, then log in again)"},
    {CliError::PortNotYours, EXIT_CANNOT_OPEN,
     "serial port {} cannot be opened: permission denied (the device belongs to {owner}; ask its "
     "owner or an "
     "administrator)"},
    {CliError::PortBusy, EXIT_CANNOT_OPEN,
     "serial port {} cannot be opened: it is in use by another program"},
    {CliError::PortNotSerial, EXIT_CANNOT_OPEN,
     "serial port {} cannot be opened: the device is not a serial port"},
    {CliError::PortSettings, EXIT_CANNOT_OPEN,
     "serial port {} cannot be opened: the driver refused the line settings"},
    {CliError::PortRefused, EXIT_NO_PORT,
     "serial port {} is not present: the device server refused the connection"},
    {CliError::PortUnreachable, EXIT_NO_PORT,
     "serial port {} is not present: the device server's host cannot be reached"},
    {CliError::PortTimedOut, EXIT_CANNOT_OPEN,
     "serial port {} cannot be opened: the device server did not accept the connection in "
     "time"},
    {CliError::SimulatorFailed, EXIT_CANNOT_OPEN, "cannot start the simulated unit: {}"},
    {CliError::EepromWrite, EXIT_CANNOT_CREATE, "EEPROM image not written: {}"},
    {CliError::CsvWrite, EXIT_CANNOT_CREATE, "cannot write the CSV file {}"},
    {CliError::ListenFailed, EXIT_UNAVAILABLE,
     "cannot serve metrics on {}: the address is in use or not on this host"},
    {CliError::ListenInUse, EXIT_UNAVAILABLE, "cannot serve metrics on {}: the address is in use"},
    {CliError::ListenNotHere, EXIT_UNAVAILABLE,
     "cannot serve metrics on {}: the address is not one of this host's"},
    {CliError::ListenPrivileged, EXIT_UNAVAILABLE,
     "cannot serve metrics on {}: ports below 1024 need privileges (choose a port from 1024 "
     "up, such as 9731)"},
    {CliError::NotHeld, EXIT_NOT_HELD, "the unit answered, but does not hold what was written: {}"},
    {CliError::WriteCut, EXIT_NO_ANSWER, "the write was cut off on {}"},
    {CliError::WriteUnknown, EXIT_NO_ANSWER,
     "the write was cut off on {}, and the unit could not be read back: which fields it "
     "holds is not known"},
    {CliError::ReadBackFailed, EXIT_NO_ANSWER,
     "the unit answered every write on {}, but could not be read back: what it holds is not "
     "confirmed"},
    {CliError::PasswordWrong, EXIT_NO_PERMISSION,
     "the engineer password is wrong; nothing was sent"},
    {CliError::FactoryCodeWrong, EXIT_NO_PERMISSION,
     "the factory access code is wrong or missing; nothing was sent (only factory mode writes "
     "{})"},
    {CliError::SecretMissing, EXIT_NO_PERMISSION,
     "no {} was given (type it on the terminal, or see calyx-cli --help); nothing was sent"},
    {CliError::SecretFileUnsafe, EXIT_NO_PERMISSION,
     "{} is not a regular file that only its owner can read (chmod 600); nothing was sent"},
    {CliError::SettingsMissing, EXIT_NO_PERMISSION,
     "the program settings file {} is not there: the password cannot be checked; nothing was "
     "sent"},
};

const ErrorEntry& Entry(CliError error) {
    for (const ErrorEntry& entry : ERRORS) {
        if (entry.error == error) {
            return entry;
        }
    }
    return ERRORS[0];
}

}  // namespace

int ExitStatus(CliError error) {
    return Entry(error).status;
}

// Texts without {group} or {owner} do not depend on the ownership, so a default one is enough for
// them.
std::string ErrorText(CliError error, const std::string& detail) {
    return PermissionErrorText(error, detail, PortOwnership{});
}

std::string ErrorLine(CliError error, const std::string& detail) {
    return "calyx-cli: " + ErrorText(error, detail);
}

// NotInGroup and PermissionDenied are kept apart because their advice differs: the first text
// tells the user to join the group, the second to ask the owner. An error without a case here
// becomes PortCannotOpen, whose text gives no reason.
CliError PortOpenError(PortError error) {
    switch (error) {
        case PortError::NotInGroup:
            return CliError::PortPermission;
        case PortError::PermissionDenied:
            return CliError::PortNotYours;
        case PortError::Busy:
            return CliError::PortBusy;
        case PortError::NotASerialPort:
            return CliError::PortNotSerial;
        case PortError::BadSettings:
            return CliError::PortSettings;
        case PortError::NotPresent:
            return CliError::PortNotPresent;
        case PortError::Refused:
            return CliError::PortRefused;
        case PortError::HostUnreachable:
            return CliError::PortUnreachable;
        case PortError::TimedOut:
            return CliError::PortTimedOut;
        default:
            return CliError::PortCannotOpen;
    }
}

// portError counts only for OUTCOME_OPEN_FAILED; with the other outcomes it is ignored. An outcome
// without a case here is reported as NoAnswer, status 1.
CliError OutcomeFailure(std::uintptr_t outcome, PortError portError) {
    switch (outcome) {
        case OUTCOME_NO_PORT:
            return CliError::PortNotPresent;
        case OUTCOME_ABORTED:
            return CliError::Aborted;
        case OUTCOME_OPEN_FAILED:
            return PortOpenError(portError);
        default:
            return CliError::NoAnswer;
    }
}

namespace {

// The search goes on behind the inserted value, so a value that contains the slot itself is not
// expanded again and the loop ends. The PortPermission text needs the repetition: it has {group}
// twice.
void ReplaceAll(std::string& text, std::string_view slot, const std::string& value) {
    for (std::size_t at = text.find(slot); at != std::string::npos;
         at = text.find(slot, at + value.size()))
        text.replace(at, slot.size(), value);
}

}  // namespace

std::string PermissionErrorText(CliError error, const std::string& detail,
                                const PortOwnership& ownership) {
    std::string text(Entry(error).text);
    // Only the first "{}" is filled, so a table text may hold one at most. Texts without one, such
    // as Aborted, drop the detail.
    if (const std::size_t slot = text.find("{}"); slot != std::string::npos) {
        text.replace(slot, 2, detail);
    }
    // Octal with at least four digits, as chmod takes it: permission bits rw-rw---- give "0660".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", ownership.mode);
    ReplaceAll(text, "{group}", ownership.known ? ownership.group : "dialout");
    // With owner root, group dialout and mode 0660 the slot becomes "root:dialout, mode 0660".
    ReplaceAll(text, "{owner}",
               ownership.known ? ownership.owner + ":" + ownership.group + ", mode " + mode
                               : "another user");
    return text;
}

// Like ErrorLine, the result has no line break at its end; the caller adds it.
std::string PermissionErrorLine(CliError error, const std::string& port,
                                const PortOwnership& ownership) {
    return "calyx-cli: " + PermissionErrorText(error, port, ownership);
}
