#pragma once
// What a command needs of the link to one unit: run a list once, copy the record, poll
// another address. Each run of calyx-cli provides it over its own engine.

#include <cstdint>

#include "link/DeviceState.h"
#include "link/LinkState.h"

class CUnitLink {
public:
    virtual ~CUnitLink() = default;

    // Runs the list once (the values it sends in `arguments`, or none); false with the
    // engine's outcome code when it was not answered.
    virtual bool Run(const std::uint16_t* codes, std::int32_t listId,
                     const ListArguments* arguments, std::uintptr_t& outcome) = 0;
    // The unit's record as the last answers left it.
    virtual DeviceState Record() = 0;
    // The bus address the following lists go to.
    virtual void PollAddress(std::uint8_t address) = 0;
};
