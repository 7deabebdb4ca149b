#pragma once
// What the writing commands (set, apply, power and the device commands) do to one unit,
// over any IUnitLink: the same steps, and the same change record, for the unit of --port
// and for each unit of a fleet.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/ChangeRecord.h"
#include "cli/CliErrors.h"
#include "cli/ControlCommands.h"
#include "cli/ParameterPlan.h"
#include "link/LinkEngine.h"

class IUnitLink;

struct UnitResult {
    // A list that was not answered, before anything else went wrong: the caller names
    // the port's failure. OUTCOME_DONE otherwise.
    std::uintptr_t outcome = OUTCOME_DONE;
    CliError error = CliError::None;
    std::string detail;       // what the error line names
    std::string output;       // the plan, or the values the unit holds afterwards
    bool unrecorded = false;  // the change record could not be handed to the system log
};

// Where one unit's writes are recorded, and under which command.
struct ChangeNote {
    CChangeRecord& record;
    RecordedUnit unit;
    std::string command;
};

// Reads the parameters, writes the codes whose value changes in the parameter page's
// order, reads them back and compares. With dryRun the plan is printed instead.
UnitResult WriteSettings(IUnitLink& unit, const std::vector<Assignment>& settings, bool dryRun,
                         const ChangeNote& note);
// power or a device command at the unit's address (note.unit.address): read, write, read
// again; the fields the unit holds afterwards are the output.
UnitResult RunDeviceCommand(IUnitLink& unit, ControlRequest request, const ChangeNote& note);
