#pragma once
// `apply`: a unit's profile as `params --json` printed it, read back into the assignments
// that bring another unit to the same parameters.

#include <string>
#include <string_view>
#include <vector>

#include "cli/ParameterPlan.h"

// The parameter keys of the JSON text as assignments, in the order of the file. Identity
// and measurement keys are ignored; an unknown key, a value out of its field's range or a
// syntax error is refused with a reason that names the key or the line and column. Of
// pidSetPoint and coolOnPoint only the one that 0x8E carries in the profile's mode is kept.
bool ParseProfile(std::string_view text, std::vector<Assignment>& settings, std::string& error);
// The same for a file.
bool ReadProfile(const std::string& path, std::vector<Assignment>& settings, std::string& error);
