/*
 * Carries out the writing commands on one unit through an IUnitLink and sums up each in a
 * UnitResult. WriteSettings reads the parameters, builds the wanted state on a copy, lists the
 * codes whose values differ and passes them to WriteAndReadBack, which sends them and compares a
 * fresh read with what was asked. RunDeviceCommand leaves the exchange to RunControl and
 * translates its stages into the same kind of result. The first read has to succeed, since the
 * plan and the record start from it. Note comes last, once the result is settled; a dry run, a
 * refusal or an empty plan returns without a record.
 */
#include "cli/UnitActions.h"

#include <algorithm>
#include <cstdio>

#include "cli/UnitLink.h"
#include "link/RequestBuilder.h"

namespace {

constexpr std::uint16_t PARAM_READ[] = {0x6047, 0};
constexpr std::uint16_t SET_PARAMETER = 0x6049;

// The assignments in the order the block is written.
std::vector<const Assignment*> InWriteOrder(const std::vector<Assignment>& settings) {
    // The outer loop runs over the codes, so the result follows PARAMETER_WRITE_ORDER whatever the
    // order of the settings, and a code missing from that table is left out. The pointers refer
    // into `settings`, which must outlive the result unchanged.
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
    // `outcome` stays OUTCOME_DONE here, while NotAnswered sets it and leaves `error` at None, so
    // a caller has to look at both.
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
            // The read-back decides. `codes` came from fields that differed before the write, so
            // one that now equals the asked value has been taken.
            AddName(ParameterOf(held, *a->parameter) == a->value ? written : notWritten,
                    a->parameter->name);
        }
    }
    return Failed(CliError::WriteCut,
                  unit.PortName() + "; written: " + (written.empty() ? "none" : written) +
                      "; not written: " + (notWritten.empty() ? "none" : notWritten));
}

// Fields as the change record lists them, from the plan and, when there is one, the
// read-back.
std::vector<FieldChange> Changes(const DeviceState& before, const std::vector<Assignment>& settings,
                                 const std::vector<std::uint8_t>& codes, const DeviceState* held) {
    std::vector<FieldChange> changes;
    for (const Assignment* a : InWriteOrder(settings)) {
        const SettableParameter& p = *a->parameter;
        if (Sends(codes, p)) {
            // Without a read-back the held text is empty and the last member is false, which keeps
            // an unknown value apart from one that was read.
            changes.push_back(
                {p.name, ParameterText(p, ParameterOf(before, p)), ParameterText(p, a->value),
                 held != nullptr ? ParameterText(p, ParameterOf(*held, p)) : "", held != nullptr});
        }
    }
    return changes;
}

void Note(const ChangeNote& note, const std::vector<FieldChange>& changes,
          const std::string& failure, UnitResult& result) {
    // A failed record only sets `unrecorded`; the error and output of the write itself stay as
    // they are.
    result.unrecorded = !note.record.Write(note.unit, note.command, changes, failure);
}

UnitResult WriteAndReadBack(IUnitLink& unit, const DeviceState& before, const DeviceState& planned,
                            const std::vector<Assignment>& settings,
                            const std::vector<std::uint8_t>& codes, const ChangeNote& note) {
    ListArguments arguments{};
    std::uint16_t commands[MAX_LIST] = {};
    // The two arrays run in step: codes {0x8B, 0x8E} give commands {0x6049, 0x6049, 0, ...} and
    // bytes {0x8B, 0x8E, ...}. A zero has to follow the last command, as in PARAM_READ, so `codes`
    // must be shorter than MAX_LIST.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        arguments.bytes[i] = codes[i];
        commands[i] = SET_PARAMETER;
    }
    arguments.values = planned;
    const bool written = unit.Run(commands, LIST_PARAM_WRITE, &arguments) == OUTCOME_DONE;
    // The read follows a failed write too, because some of the commands may have been taken. If
    // neither is answered, what the unit holds is unknown; if only the read fails, the write
    // itself was answered.
    if (unit.Run(PARAM_READ, LIST_PARAM_READ) != OUTCOME_DONE) {
        const CliError error = written ? CliError::ReadBackFailed : CliError::WriteUnknown;
        UnitResult result = Failed(error, unit.PortName() + unit.LastReason());
        Note(note, Changes(before, settings, codes, nullptr), ErrorText(error, unit.PortName()),
             result);
        return result;
    }
    const DeviceState held = unit.State();
    if (!written) {
        UnitResult result = CutWrite(unit, held, settings, codes);
        Note(note, Changes(before, settings, codes, &held), ErrorText(result.error, result.detail),
             result);
        return result;
    }
    std::string output;
    std::string differs;
    // Goes over all settings, not just the codes sent, so the output also shows parameters that
    // already had their value.
    for (const Assignment& a : settings) {
        const long now = ParameterOf(held, *a.parameter);
        output += std::string(a.parameter->name) + '\t' + ParameterText(*a.parameter, now) + '\n';
        if (now != a.value) {
            AddName(differs, a.parameter->name);
            differs += " (" + ParameterText(*a.parameter, a.value) + " written, the unit holds " +
                       ParameterText(*a.parameter, now) + ")";
        }
    }
    UnitResult result = differs.empty() ? UnitResult{} : Failed(CliError::NotHeld, differs);
    // The values read are handed back even when some differ, next to the error that names them.
    result.output = output;
    Note(note, Changes(before, settings, codes, &held), {}, result);
    return result;
}

// "; written: power; not written: none" of a command cut off part-way, from its read-back.
std::string SplitText(const std::vector<FieldChange>& changes) {
    std::string written;
    std::string notWritten;
    for (const FieldChange& change : changes) {
        AddName(change.Held() ? written : notWritten, change.name.c_str());
    }
    return "; written: " + (written.empty() ? std::string("none") : written) +
           "; not written: " + (notWritten.empty() ? std::string("none") : notWritten);
}

// A device command's result as a unit's: the fields it holds, or why it does not.
UnitResult DeviceResult(IUnitLink& unit, const ControlResult& control) {
    if (control.stage == ControlStage::WriteFailed) {
        // An empty list counts as no read-back and is tested first, since front() needs an
        // element. With a read-back the fields can be split into written and not written; without
        // one the result is WriteUnknown.
        const bool readBack = !control.changes.empty() && control.changes.front().readBack;
        return Failed(
            readBack ? CliError::WriteCut : CliError::WriteUnknown,
            unit.PortName() + (readBack ? SplitText(control.changes) : "") + unit.LastReason());
    }
    if (control.stage == ControlStage::NotReadBack) {
        return Failed(CliError::ReadBackFailed, unit.PortName() + unit.LastReason());
    }
    UnitResult result;
    std::string differs;
    for (const FieldChange& change : control.changes) {
        result.output += change.name + '\t' + change.holds + '\n';
        if (!change.Held()) {
            AddName(differs, change.name.c_str());
            differs += " (" + change.asked + " written, the unit holds " + change.holds + ")";
        }
    }
    if (!differs.empty()) {
        result.error = CliError::NotHeld;
        result.detail = differs;
    }
    return result;
}

}  // namespace

UnitResult WriteSettings(IUnitLink& unit, const std::vector<Assignment>& settings, bool dryRun,
                         const ChangeNote& note) {
    if (const std::uintptr_t outcome = unit.Run(PARAM_READ, LIST_PARAM_READ);
        outcome != OUTCOME_DONE) {
        return NotAnswered(outcome);
    }
    const DeviceState held = unit.State();
    // Parameters the settings do not name keep the unit's present values in the plan. `held` is a
    // copy, so it remains the baseline while later lists refill the unit's record.
    DeviceState planned = held;
    for (const Assignment& assignment : settings) {
        PutParameter(planned, *assignment.parameter, assignment.value);
    }
    // 0x8B goes before 0x8E, so 0x8E is taken in the mode the unit is put in.
    for (const Assignment& assignment : settings) {
        std::string problem;
        // Checked once all assignments are in `planned`, so a mode given later in the settings
        // still counts. One set point the planned mode does not carry refuses the whole command
        // before anything is written.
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
    // Tested before the empty plan, so a dry run prints its table even when all rows say
    // unchanged.
    if (dryRun) {
        result.output = PlanTable(held, ordered, codes);
        return result;
    }
    if (codes.empty()) {
        result.output = "the unit already holds these values; nothing was sent\n";
        return result;
    }
    return WriteAndReadBack(unit, held, planned, settings, codes, note);
}

UnitResult RunDeviceCommand(IUnitLink& unit, ControlRequest request, const ChangeNote& note) {
    // The address comes from the note, so the command goes to the unit that the record names.
    request.address = note.unit.address;
    const ControlResult control = RunControl(unit, request);
    if (control.stage == ControlStage::NotRead) {
        return NotAnswered(control.outcome);  // nothing was sent
    }
    UnitResult result = DeviceResult(unit, control);
    // From here on a failed command is recorded as well, with its error text as the reason.
    Note(note, control.changes,
         result.error == CliError::None ? "" : ErrorText(result.error, result.detail), result);
    return result;
}
