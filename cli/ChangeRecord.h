#pragma once
// The record of every change calyx-cli makes to a unit, in the system log (syslog(3),
// facility user, tag calyx-cli): who, which unit, each field's old and new value and
// whether the unit was read back holding it; refused and failed writes too.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli/ControlCommands.h"

struct RecordedUnit {
    std::string name;  // the unit's name, or its COM name
    std::string port;  // the device path or COM name
    std::uint8_t address = 1;
};

class CChangeRecord {
public:
    // An empty socket path logs through syslog(3); otherwise the same lines go, in the
    // system logger's own datagram form, to that Unix socket (for tests).
    explicit CChangeRecord(std::string socketPath = {});

    // One line per field; safe to call from several threads. `failure` is empty when the command
    // went through, else why it did not. False when a line could not be handed over.
    bool Write(const RecordedUnit& unit, const std::string& command,
               const std::vector<FieldChange>& changes, const std::string& failure);
    // A write refused before anything was sent: what was asked, and why not (the reason
    // says that nothing was sent).
    bool Refuse(const RecordedUnit& unit, const std::string& command, const std::string& asked,
                const std::string& reason);

private:
    bool Send(int priority, const std::string& line);
    std::string Prefix(const RecordedUnit& unit, const std::string& command);

    std::string socketPath_;
    std::mutex lock_;  // a fleet's lines record at the same time
    std::string who_;  // under lock_
};
