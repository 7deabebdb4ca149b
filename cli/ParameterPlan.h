#pragma once
// `set`: the parameters a person names, how their values are read from the command line,
// and the 0x49 writes that bring a unit's parameter block to them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/DeviceState.h"

enum class ParamKind : std::uint8_t {
    Scaled,  // hundredths on the wire, written with two decimals
    Plain,   // an integer as it is
    Byte,    // an integer in the high byte of the value
    Flag,    // on/off: a paramFlags bit
    Poles,   // a pole code 1..3 in fanPoles
    Offset,  // hundredths shown, tenths on the wire as a signed byte
};

struct SettableParameter {
    const char* name;
    std::uint8_t code;  // the 0x49 code that carries it
    ParamKind kind;
    std::uint16_t detail;  // Flag: its paramFlags bit; Poles: the shift in fanPoles
    bool factory;          // only factory mode writes the code
};

struct Assignment {
    const SettableParameter* parameter = nullptr;
    long value = 0;  // as DeviceState stores it (flags: 1 on, 0 off)
};

// One write: the field, what the unit holds, what it gets.
struct PlannedWrite {
    const SettableParameter* parameter;
    long unitValue;
    long newValue;
};

// "-12.5" -> -1250 in hundredths: an optional sign, digits, at most two decimals; false
// for anything else or a magnitude past what a long holds.
bool ParseHundredths(std::string_view text, long& value);

// Every parameter `set` writes.
const std::vector<SettableParameter>& SettableParameters();
// "coolOnPoint=27.5" checked against the field's encoding; false with a one-line reason
// naming the field and its valid range.
bool ParseAssignment(std::string_view text, Assignment& assignment, std::string& error);
// A value as the unit stores it (what `params --json` prints), checked as ParseAssignment
// checks a typed one.
bool AssignStored(const SettableParameter& parameter, long stored, Assignment& assignment,
                  std::string& error);
// Whether the field may be written to a unit with these paramFlags (0x8E carries
// pidSetPoint in PID mode and coolOnPoint otherwise); false with the reason.
bool CarriedInMode(const SettableParameter& parameter, std::uint16_t paramFlags,
                   std::string& error);

long ParameterOf(const DeviceState& state, const SettableParameter& parameter);
void PutParameter(DeviceState& state, const SettableParameter& parameter, long value);
// The value as `params` prints it, without the unit: "27.50", "on", "3".
std::string ParameterText(const SettableParameter& parameter, long value);
