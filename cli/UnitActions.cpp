#include "cli/UnitActions.h"

#include <algorithm>
#include <cstdio>

#include "cli/UnitLink.h"
#include "link/RequestBuilder.h"

namespace {

constexpr std::uint16_t PARAM_READ[] = {0x6047, 0};
constexpr std::uint16_t SET_PARAMETER = 0x6049;
constexpr std::uint16_t REMOTE_CONTROL[] = {0x6045, 0};
constexpr std::uint16_t SWITCH_READ[] = {0x6043, 0};
constexpr std::uint8_t ARG_POWER_ON = 0x10;
constexpr std::uint8_t ARG_POWER_OFF = 0x1F;

// The assignments in the order the block is written.
std::vector<const Assignment*> InWriteOrder(const std::vector<Assignment>& settings) {
    std::vector<const Assignment*> ordered;
    for (const std::uint8_t code : PARAMETER_WRITE_ORDER) {
        for (const Assignment& assignment : settings) {
            if (assignment.parameter->code == code) {
                ordered.push_back(&assignment);
            }
        }
    }
    return ordered;
}

bool Sends(const std::vector<std::uint8_t>& codes, const SettableParameter& parameter) {
    return std::find(codes.begin(), codes.end(), parameter.code) != codes.end();
}

void AddName(std::string& list, const char* name) {
    list += (list.empty() ? "" : ", ") + std::string(name);
}

std::string PlanTable(const DeviceState& unit, const std::vector<const Assignment*>& ordered,
                      const std::vector<std::uint8_t>& codes) {
    std::string table = "name\tunit\tnew\tcode\n";
    for (const Assignment* a : ordered) {
        const SettableParameter& parameter = *a->parameter;
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", parameter.code);
        table += std::string(parameter.name) + '\t' +
                 ParameterText(parameter, ParameterOf(unit, parameter)) + '\t' +
                 ParameterText(parameter, a->value) + '\t' +
                 (Sends(codes, parameter) ? code : "unchanged") + '\n';
    }
    return table;
}

UnitResult Failed(CliError error, std::string detail, std::string output = {}) {
    UnitResult result;
    result.error = error;
    result.detail = std::move(detail);
    result.output = std::move(output);
    return result;
}

UnitResult NotAnswered(std::uintptr_t outcome) {
    UnitResult result;
    result.outcome = outcome;
    return result;
}

// What the unit holds after a write that stopped part-way, field by field, of the
// fields that were to change.
UnitResult CutWrite(IUnitLink& unit, const DeviceState& held,
                    const std::vector<Assignment>& settings,
                    const std::vector<std::uint8_t>& codes) {
    std::string written;
    std::string notWritten;
    for (const Assignment* a : InWriteOrder(settings)) {
        if (Sends(codes, *a->parameter)) {
            AddName(ParameterOf(held, *a->parameter) == a->value ? written : notWritten,
                    a->parameter->name);
        }
    }
    return Failed(CliError::WriteCut,
                  unit.PortName() + "; written: " + (written.empty() ? "none" : written) +
                      "; not written: " + (notWritten.empty() ? "none" : notWritten));
}

UnitResult WriteAndReadBack(IUnitLink& unit, const DeviceState& planned,
                            const std::vector<Assignment>& settings,
                            const std::vector<std::uint8_t>& codes) {
    ListArguments arguments{};
    std::uint16_t commands[MAX_LIST] = {};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        arguments.bytes[i] = codes[i];
        commands[i] = SET_PARAMETER;
    }
    arguments.values = planned;
    const bool written = unit.Run(commands, LIST_PARAM_WRITE, &arguments) == OUTCOME_DONE;
    if (unit.Run(PARAM_READ, LIST_PARAM_READ) != OUTCOME_DONE) {
        return Failed(written ? CliError::ReadBackFailed : CliError::WriteUnknown,
                      unit.PortName() + unit.LastReason());
    }
    const DeviceState held = unit.State();
    if (!written) {
        return CutWrite(unit, held, settings, codes);
    }
    std::string output;
    std::string differs;
    for (const Assignment& a : settings) {
        const long now = ParameterOf(held, *a.parameter);
        output += std::string(a.parameter->name) + '\t' + ParameterText(*a.parameter, now) + '\n';
        if (now != a.value) {
            AddName(differs, a.parameter->name);
            differs += " (" + ParameterText(*a.parameter, a.value) + " written, the unit holds " +
                       ParameterText(*a.parameter, now) + ")";
        }
    }
    if (!differs.empty()) {
        return Failed(CliError::NotHeld, differs, output);
    }
    UnitResult result;
    result.output = output;
    return result;
}

}  // namespace

UnitResult WriteSettings(IUnitLink& unit, const std::vector<Assignment>& settings, bool dryRun) {
    if (const std::uintptr_t outcome = unit.Run(PARAM_READ, LIST_PARAM_READ);
        outcome != OUTCOME_DONE) {
        return NotAnswered(outcome);
    }
    const DeviceState held = unit.State();
    DeviceState planned = held;
    for (const Assignment& assignment : settings) {
        PutParameter(planned, *assignment.parameter, assignment.value);
    }
    // 0x8B goes before 0x8E, so 0x8E is taken in the mode the unit is put in.
    for (const Assignment& assignment : settings) {
        std::string problem;
        if (!CarriedInMode(*assignment.parameter, planned.paramFlags, problem)) {
            return Failed(CliError::Usage, problem);
        }
    }
    const std::vector<const Assignment*> ordered = InWriteOrder(settings);
    std::vector<std::uint8_t> codes;
    // The field itself is compared, not what 0x8E would carry now: a unit put into PID
    // mode keeps the pidSetPoint it had, whatever its coolOnPoint.
    for (const Assignment* a : ordered) {
        if (ParameterOf(held, *a->parameter) != a->value) {
            codes.push_back(a->parameter->code);
        }
    }
    UnitResult result;
    if (dryRun) {
        result.output = PlanTable(held, ordered, codes);
        return result;
    }
    if (codes.empty()) {
        result.output = "the unit already holds these values; nothing was sent\n";
        return result;
    }
    return WriteAndReadBack(unit, planned, settings, codes);
}

UnitResult SwitchPower(IUnitLink& unit, bool on) {
    ListArguments arguments{};
    arguments.bytes[0] = on ? ARG_POWER_ON : ARG_POWER_OFF;
    std::uintptr_t outcome = unit.Run(REMOTE_CONTROL, LIST_DEVICE_CMD, &arguments);
    if (outcome == OUTCOME_DONE) {
        outcome = unit.Run(SWITCH_READ, LIST_DEVICE_CMD);
    }
    if (outcome != OUTCOME_DONE) {
        return NotAnswered(outcome);
    }
    const bool off = (unit.State().statusBits & ST_SYSTEM_OFF) != 0;
    if (off == on) {
        return Failed(CliError::NotHeld, std::string("systemOff is ") + (off ? "on" : "off"));
    }
    UnitResult result;
    result.output = std::string("the unit is ") + (on ? "on" : "off") + "\n";
    return result;
}
