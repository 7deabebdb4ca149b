#pragma once
// What `set`, `apply` and `power` do to one unit, over any IUnitLink: the same steps for
// the unit of --port and for each unit of a fleet.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliErrors.h"
#include "cli/ParameterPlan.h"
#include "link/LinkEngine.h"

class IUnitLink;

struct UnitResult {
    // A list that was not answered, before anything else went wrong: the caller names
    // the port's failure. OUTCOME_DONE otherwise.
    std::uintptr_t outcome = OUTCOME_DONE;
    CliError error = CliError::None;
    std::string detail;  // what the error line names
    std::string output;  // the plan, or the values the unit holds afterwards
};

// Reads the parameters, writes the codes whose value changes in the parameter page's
// order, reads them back and compares. With dryRun the plan is printed instead.
UnitResult WriteSettings(IUnitLink& unit, const std::vector<Assignment>& settings, bool dryRun);
// 0x45 on or off, then the switch states must show it.
UnitResult SwitchPower(IUnitLink& unit, bool on);
