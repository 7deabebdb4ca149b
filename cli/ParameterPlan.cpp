/*
 * Checks parameter values and moves them in and out of a DeviceState, driven by one table. An
 * entry's kind selects the parser, the range, the text form and the place of the value: words are
 * found by name, flags and pole codes by the entry's detail. Between these steps a value travels
 * as a long in its stored form, hundredths for Scaled and Offset. ParseAssignment and AssignStored
 * do the range checks, while PutParameter narrows whatever it is given, so values should pass one
 * of them first. CarriedInMode is a separate step because it needs the unit's own flags.
 */
#include "cli/ParameterPlan.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Fills the detail column for kinds that have no bit or shift; only Flag and Poles entries have
// their detail read.
constexpr std::uint16_t NONE = 0;

// Grouped as the parameter page shows them; the writes go in PARAMETER_WRITE_ORDER.
const std::vector<SettableParameter> PARAMETERS = {
    {"cooling", 0x83, ParamKind::Flag, PF_COOLING, false},
    {"heating", 0x84, ParamKind::Flag, PF_HEATING, false},
    {"innerFanAlarm", 0x85, ParamKind::Flag, PF_INNER_FAN_ALARM, false},
    {"outerFanAlarm", 0x86, ParamKind::Flag, PF_OUTER_FAN_ALARM, false},
    {"highTempAlarmOn", 0x87, ParamKind::Flag, PF_HIGH_TEMP_ALARM, false},
    {"lowTempAlarmOn", 0x88, ParamKind::Flag, PF_LOW_TEMP_ALARM, false},
    {"tecAlarm", 0x89, ParamKind::Flag, PF_TEC_ALARM, false},
    {"pidMode", 0x8B, ParamKind::Flag, PF_PID_MODE, true},
    {"innerFanPoles", 0x81, ParamKind::Poles, 0, true},
    {"outerFanPoles", 0x82, ParamKind::Poles, 2, true},
    {"returnAirOffset", 0x8C, ParamKind::Offset, NONE, true},
    {"protectSensorOffset", 0x8D, ParamKind::Offset, NONE, true},
    {"thermalProtect", 0x8A, ParamKind::Flag, PF_THERMAL_PROTECT, true},
    {"overTempProtect", 0x9E, ParamKind::Scaled, NONE, true},
    {"overVoltage", 0x9F, ParamKind::Scaled, NONE, true},
    {"overVoltageRelease", 0xA0, ParamKind::Scaled, NONE, true},
    {"underVoltage", 0xA1, ParamKind::Scaled, NONE, true},
    {"underVoltageRelease", 0xA2, ParamKind::Scaled, NONE, true},
    {"overCurrent", 0xA3, ParamKind::Scaled, NONE, true},
    {"pidSetPoint", 0x8E, ParamKind::Scaled, NONE, false},
    {"coolOnPoint", 0x8E, ParamKind::Scaled, NONE, false},
    {"coolOffPoint", 0x8F, ParamKind::Scaled, NONE, false},
    {"heatOnPoint", 0x90, ParamKind::Scaled, NONE, false},
    {"heatOffPoint", 0x91, ParamKind::Scaled, NONE, false},
    {"switchTime", 0x80, ParamKind::Byte, NONE, false},
    {"innerFanMidPower", 0x92, ParamKind::Scaled, NONE, false},
    {"innerFanFullPower", 0x93, ParamKind::Scaled, NONE, false},
    {"outerFanLowPower", 0x94, ParamKind::Scaled, NONE, false},
    {"outerFanHighPower", 0x95, ParamKind::Scaled, NONE, false},
    {"outerFanLowTemp", 0x96, ParamKind::Scaled, NONE, false},
    {"outerFanHighTemp", 0x97, ParamKind::Scaled, NONE, false},
    {"emergencyOnPoint", 0x98, ParamKind::Scaled, NONE, false},
    {"emergencyOffPoint", 0x99, ParamKind::Scaled, NONE, false},
    {"h2ExhaustWork", 0x9A, ParamKind::Plain, NONE, false},
    {"h2ExhaustInterval", 0x9B, ParamKind::Plain, NONE, false},
    {"highTempAlarm", 0x9C, ParamKind::Scaled, NONE, false},
    {"lowTempAlarm", 0x9D, ParamKind::Scaled, NONE, false},
};

// Returns a reference so that one lookup serves both reading and writing. A new Scaled or Offset
// entry in PARAMETERS also needs a row here, or it would land in the spare word at the end.
std::int16_t& SignedWord(DeviceState& s, std::string_view name) {
    static constexpr struct {
        const char* name;
        std::int16_t DeviceState::*member;
    } WORDS[] = {
        {"returnAirOffset", &DeviceState::returnAirOffset},
        {"protectSensorOffset", &DeviceState::protectSensorOffset},
        {"pidSetPoint", &DeviceState::pidSetPoint},
        {"coolOnPoint", &DeviceState::coolOnPoint},
        {"coolOffPoint", &DeviceState::coolOffPoint},
        {"heatOnPoint", &DeviceState::heatOnPoint},
        {"heatOffPoint", &DeviceState::heatOffPoint},
        {"innerFanMidPower", &DeviceState::innerFanMidPower},
        {"innerFanFullPower", &DeviceState::innerFanFullPower},
        {"outerFanLowPower", &DeviceState::outerFanLowPower},
        {"outerFanHighPower", &DeviceState::outerFanHighPower},
        {"outerFanLowTemp", &DeviceState::outerFanLowTemp},
        {"outerFanHighTemp", &DeviceState::outerFanHighTemp},
        {"emergencyOnPoint", &DeviceState::emergencyOnPoint},
        {"emergencyOffPoint", &DeviceState::emergencyOffPoint},
        {"highTempAlarm", &DeviceState::highTempAlarm},
        {"lowTempAlarm", &DeviceState::lowTempAlarm},
        {"overTempProtect", &DeviceState::overTempProtect},
        {"overVoltage", &DeviceState::overVoltage},
        {"overVoltageRelease", &DeviceState::overVoltageRelease},
        {"underVoltage", &DeviceState::underVoltage},
        {"underVoltageRelease", &DeviceState::underVoltageRelease},
        {"overCurrent", &DeviceState::overCurrent},
    };
    for (const auto& word : WORDS) {
        if (name == word.name) {
            return s.*word.member;
        }
    }
    return s.imageSpare[0];  // not reached: every Scaled and Offset field is listed
}

// Any name other than the two tested gets switchTime, the one Byte entry in the table. A new Plain
// or Byte parameter needs its own branch, or it would read and overwrite switchTime.
std::uint16_t& UnsignedWord(DeviceState& s, std::string_view name) {
    if (name == "h2ExhaustWork") {
        return s.h2ExhaustWork;
    }
    if (name == "h2ExhaustInterval") {
        return s.h2ExhaustInterval;
    }
    return s.switchTime;
}

// Both ends are inclusive and in stored form, so a Scaled limit of 32767 stands for 327.67.
struct Range {
    long low;
    long high;
};

// What the field's encoding can carry, as stored.
Range RangeOf(const SettableParameter& p) {
    switch (p.kind) {
        case ParamKind::Scaled:
            return {std::numeric_limits<std::int16_t>::min(),
                    std::numeric_limits<std::int16_t>::max()};
        case ParamKind::Plain:
            return {0, std::numeric_limits<std::uint16_t>::max()};
        case ParamKind::Byte:
            return {0, 255};
        case ParamKind::Flag:
            return {0, 1};
        case ParamKind::Poles:
            // Two bits could also hold 0, but that is not accepted as a pole code to write.
            return {1, 3};
        case ParamKind::Offset:
            // -128 and 127 tenths, times ten to give hundredths: -12.80 to 12.70.
            return {-1280, 1270};  // a signed byte of tenths
    }
    return {0, 0};
}

// The limits go through ParameterText, so the message shows them as a person would type them, such
// as "-12.80 to 12.70" for an offset.
std::string RangeText(const SettableParameter& p) {
    const Range range = RangeOf(p);
    switch (p.kind) {
        case ParamKind::Flag:
            return "on or off";
        case ParamKind::Offset:
            return ParameterText(p, range.low) + " to " + ParameterText(p, range.high) +
                   " in steps of 0.1";
        default:
            return ParameterText(p, range.low) + " to " + ParameterText(p, range.high);
    }
}

// Takes digits only, so a sign is refused. Nine digits make at most 999999999, which fits a 32-bit
// long, so strtol cannot overflow. The copy into a string supplies the terminating null that a
// string_view lacks.
bool ParseInteger(std::string_view text, long& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    value = std::strtol(std::string(text).c_str(), nullptr, 10);
    return true;
}

// The value is set only when the result is true. Flags match "on" and "off" exactly, in lower
// case; Plain, Byte and Poles share the integer parser.
bool ParseValue(const SettableParameter& p, std::string_view text, long& value) {
    switch (p.kind) {
        case ParamKind::Flag:
            if (text == "on" || text == "off") {
                value = text == "on" ? 1 : 0;
                return true;
            }
            return false;
        case ParamKind::Scaled:
        case ParamKind::Offset:
            return ParseHundredths(text, value);
        default:
            return ParseInteger(text, value);
    }
}

}  // namespace

// Collects the whole part and the decimals as separate integers, so no floating-point rounding
// enters. "-12.5" gives whole 12 and fraction 5, scaled to 50, then 1250, then -1250. A bare ".5"
// or "5." is accepted as 50 or 500.
bool ParseHundredths(std::string_view text, long& value) {
    // The sign is kept apart because the whole part of "-0.5" is 0 and could not carry it.
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    long whole = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Tested before each multiplication, so the whole part ends at 10000009 at most, and its
        // hundredths still fit a 32-bit long.
        if (whole > 1'000'000) {
            return false;
        }
        whole = whole * 10 + (text[i] - '0');
    }
    long fraction = 0;
    std::size_t decimals = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++decimals) {
            // A third decimal is refused, not rounded away.
            if (decimals >= 2) {
                return false;
            }
            fraction = fraction * 10 + (text[i] - '0');
        }
    }
    // Refuses trailing characters, and also text without a single digit, such as an empty string,
    // "-" or ".".
    if (i != text.size() || digits + decimals == 0) {
        return false;
    }
    // One decimal means tenths: "12.5" turns 5 into 50, while "12.05" already has 5 hundredths.
    fraction *= decimals == 1 ? 10 : 1;
    value = (whole * 100 + fraction) * (negative ? -1 : 1);
    return true;
}

// The table is constant and lives as long as the program, so an Assignment can hold a pointer to
// one of its entries.
const std::vector<SettableParameter>& SettableParameters() {
    return PARAMETERS;
}

// The assignment must arrive with a null parameter, since that is how an unknown name is noticed.
// It is meant for use only after a true result: on a bad value the parameter is already set.
bool ParseAssignment(std::string_view text, Assignment& assignment, std::string& error) {
    const std::size_t equals = text.find('=');
    // Without an equals sign this takes the whole text, so a known name with no value gets its own
    // message below.
    const std::string_view name = text.substr(0, equals);
    for (const SettableParameter& p : PARAMETERS) {
        if (name == p.name) {
            assignment.parameter = &p;
        }
    }
    if (assignment.parameter == nullptr) {
        error = "unknown parameter: " + std::string(name) + " (see calyx-cli --help)";
        return false;
    }
    const SettableParameter& p = *assignment.parameter;
    if (equals == std::string_view::npos) {
        error = std::string(p.name) + " needs a value: " + p.name + "=VALUE (" + RangeText(p) + ")";
        return false;
    }
    const std::string_view value = text.substr(equals + 1);
    const Range range = RangeOf(p);
    // Parsing comes first because the later tests read the value it sets. An offset must be whole
    // tenths: 1.2 is 120 and passes, 1.25 is 125 and leaves a remainder of 5.
    if (!ParseValue(p, value, assignment.value) || assignment.value < range.low ||
        assignment.value > range.high ||
        (p.kind == ParamKind::Offset && assignment.value % 10 != 0)) {
        error = "bad value for " + std::string(p.name) + ": " + std::string(value) + " (" +
                RangeText(p) + ")";
        return false;
    }
    return true;
}

// Limits in the message are raw stored numbers, matching what was passed in. The assignment is
// written only once the checks pass, and it keeps a pointer to the entry, which must therefore
// outlive it.
bool AssignStored(const SettableParameter& p, long stored, Assignment& assignment,
                  std::string& error) {
    const Range range = RangeOf(p);
    if (stored < range.low || stored > range.high ||
        (p.kind == ParamKind::Offset && stored % 10 != 0)) {
        error = "bad value for " + std::string(p.name) + ": " + std::to_string(stored) +
                " (stored form, " + std::to_string(range.low) + " to " +
                std::to_string(range.high) +
                (p.kind == ParamKind::Offset ? " in steps of 10" : "") + ")";
        return false;
    }
    assignment.parameter = &p;
    assignment.value = stored;
    return true;
}

bool CarriedInMode(const SettableParameter& p, std::uint16_t paramFlags, std::string& error) {
    // Code 0x8E is the only one that two table entries share, so every other parameter passes in
    // either mode.
    if (p.code != 0x8E) {
        return true;
    }
    const bool pid = (paramFlags & PF_PID_MODE) != 0;
    // Both sides true means PID mode with pidSetPoint, both false means on/off mode with
    // coolOnPoint; a mismatch is refused.
    if (pid == (std::string_view(p.name) == "pidSetPoint")) {
        return true;
    }
    error = std::string(p.name) + " cannot be written: in " + (pid ? "PID" : "on/off") +
            " mode code 0x8E carries " + (pid ? "pidSetPoint" : "coolOnPoint");
    return false;
}

long ParameterOf(const DeviceState& state, const SettableParameter& p) {
    // The lookup helpers return writable references, so the const is cast away to reuse them;
    // nothing is written through them here.
    DeviceState& s = const_cast<DeviceState&>(state);
    switch (p.kind) {
        case ParamKind::Flag:
            // Reduced to 1 or 0 whatever the bit's position, so that it compares directly with an
            // assignment's value.
            return (state.paramFlags & p.detail) != 0 ? 1 : 0;
        case ParamKind::Poles:
            // With a shift of 0 or 2, a fanPoles of binary 1001 reads as 1 for the inner fan and 2
            // for the outer. A unit holding 0 is reported as 0, though that code cannot be
            // assigned.
            return (state.fanPoles >> p.detail) & 3;
        case ParamKind::Plain:
        case ParamKind::Byte:
            return UnsignedWord(s, p.name);
        default:
            return SignedWord(s, p.name);
    }
}

// Does no range check. Flags and pole codes share their words with other parameters, so only the
// entry's own bits may change.
void PutParameter(DeviceState& s, const SettableParameter& p, long value) {
    switch (p.kind) {
        case ParamKind::Flag:
            s.paramFlags = static_cast<std::uint16_t>(value != 0 ? s.paramFlags | p.detail
                                                                 : s.paramFlags & ~p.detail);
            break;
        case ParamKind::Poles:
            // Clears the two bits before setting them: binary 1001 with code 3 at shift 2 becomes
            // 0001, then 1101. A value above 3 would spill into the bits above.
            s.fanPoles = static_cast<std::uint16_t>((s.fanPoles & ~(3u << p.detail)) |
                                                    static_cast<unsigned>(value) << p.detail);
            break;
        case ParamKind::Plain:
        case ParamKind::Byte:
            UnsignedWord(s, p.name) = static_cast<std::uint16_t>(value);
            break;
        default:
            SignedWord(s, p.name) = static_cast<std::int16_t>(value);
            break;
    }
}

std::string ParameterText(const SettableParameter& p, long value) {
    switch (p.kind) {
        case ParamKind::Flag:
            return value != 0 ? "on" : "off";
        case ParamKind::Scaled:
        case ParamKind::Offset: {
            // The sign is printed separately because -50 / 100 is 0 and would lose it; this way
            // -50 reads "-0.50". Padding the remainder to two digits makes 1205 read "12.05" and
            // not "12.5".
            const long magnitude = value < 0 ? -value : value;
            char text[32];
            std::snprintf(text, sizeof text, "%s%ld.%02ld", value < 0 ? "-" : "", magnitude / 100,
                          magnitude % 100);
            return text;
        }
        default:
            return std::to_string(value);
    }
}
