#pragma once
// One unit as the write and control commands see it: lists run to their end one at a time,
// and the record they filled in. The single-unit run and every line of a fleet provide it.

#include <cstdint>
#include <string>

#include "link/DeviceState.h"
#include "link/LinkState.h"

class IUnitLink {
public:
    virtual ~IUnitLink() = default;
    // Runs the list once; the engine's outcome code (OUTCOME_DONE when it was answered).
    virtual std::uintptr_t Run(const std::uint16_t* codes, std::int32_t listId,
                               const ListArguments* arguments = nullptr) = 0;
    // A copy of what the unit's lists filled in.
    virtual DeviceState State() = 0;
    // The bus address the following lists go to (device-number polls the new one).
    virtual void PollAddress(std::uint8_t address) = 0;
    // "COMn" or "COMn (/path)", for messages.
    virtual std::string PortName() const = 0;
    // " (last attempt: ...)", or nothing when no attempt failed.
    virtual std::string LastReason() const = 0;
};
