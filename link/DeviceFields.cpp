/*
 * Turns a DeviceState into JSON, aligned text and CSV cells by walking one constant table, FIELDS,
 * whose rows pair a record name with display rules and a getter. The output functions filter rows
 * by group, read the raw value through the getter and pass it to Scaled, DisplayValue or the
 * escaping helpers. A row has either a number getter or a text getter and the other is null, so
 * code must know which one it has before calling.
 */
#include "link/DeviceFields.h"

#include <cstdio>
#include <cstring>

#include "link/UnitText.h"

namespace {

// The captureless lambda converts to a plain function pointer, which lets the whole table be
// constexpr. The member name also becomes the string, so renaming a DeviceState member renames its
// JSON key, CSV column and lookup name.
#define NUMBER(field, group, show, decimals, unit)                        \
    DeviceField {                                                         \
#field, group, show, decimals, unit,                              \
            [](const DeviceState& s) -> long { return s.field; }, nullptr \
    }
// The member must be an array: sizeof passes its full capacity as the bound, where a pointer would
// give only the pointer's own size.
#define TEXT(field)                                                                      \
    DeviceField {                                                                        \
#field, GROUP_IDENTITY, FieldShow::Text, 0, "", nullptr,                         \
            [](const DeviceState& s) { return UnitTextToUtf8(s.field, sizeof s.field); } \
    }
// The enable flags and pole codes that paramFlags and fanPoles pack, each under the name
// `set` takes.
#define PART(name, expression)                                               \
    DeviceField {                                                            \
#name, GROUP_PARAMETER, FieldShow::Plain, 0, "",                     \
            [](const DeviceState& s) -> long { return expression; }, nullptr \
    }
#define FLAG(name, bit)                                                                       \
    DeviceField {                                                                             \
#name, GROUP_PARAMETER, FieldShow::OnOff, 0, "",                                      \
            [](const DeviceState& s) -> long { return (s.paramFlags & (bit)) != 0; }, nullptr \
    }
#define MEASURE(field, decimals, unit) \
    NUMBER(field, GROUP_MEASUREMENT, FieldShow::Scaled, decimals, unit)
#define PARAM(field, decimals, unit) \
    NUMBER(field, GROUP_PARAMETER, FieldShow::Scaled, decimals, unit)

// Row order is output order for JSON, text and CSV, so inserting a measurement shifts the CSV
// columns after it. Names must stay unique because FindDeviceField returns the first match.
// fanPoles appears whole and in parts: 0x0009 is binary 1001, giving innerFanPoles 1 from the low
// two bits and outerFanPoles 2 from the next two.
constexpr DeviceField FIELDS[] = {
    MEASURE(supplyVoltage, 2, "V"),
    MEASURE(tecCurrent, 2, "A"),
    MEASURE(returnAirTemp, 2, "degC"),
    MEASURE(hotSideTemp, 2, "degC"),
    MEASURE(innerFanSpeed, 0, "rpm"),
    MEASURE(outerFanSpeed, 0, "rpm"),
    MEASURE(tecPercent, 1, "%"),
    MEASURE(actualTemp, 2, "degC"),
    MEASURE(simulationRemaining, 0, "s"),
    NUMBER(simulationActive, GROUP_MEASUREMENT, FieldShow::Plain, 0, ""),
    NUMBER(statusBits, GROUP_MEASUREMENT, FieldShow::Hex, 0, ""),
    NUMBER(alarmBits, GROUP_MEASUREMENT, FieldShow::Hex, 0, ""),
    TEXT(deviceName),
    NUMBER(softwareVersion, GROUP_IDENTITY, FieldShow::Version, 0, ""),
    TEXT(manufacturerName),
    TEXT(softwareName),
    NUMBER(hardwareVersion, GROUP_IDENTITY, FieldShow::Version, 0, ""),
    TEXT(serialNumber),
    PARAM(switchTime, 0, "min"),
    NUMBER(fanPoles, GROUP_PARAMETER, FieldShow::Hex, 0, ""),
    NUMBER(paramFlags, GROUP_PARAMETER, FieldShow::Hex, 0, ""),
    PART(innerFanPoles, s.fanPoles & 3),
    PART(outerFanPoles, (s.fanPoles >> 2) & 3),
    FLAG(cooling, PF_COOLING),
    FLAG(heating, PF_HEATING),
    FLAG(innerFanAlarm, PF_INNER_FAN_ALARM),
    FLAG(outerFanAlarm, PF_OUTER_FAN_ALARM),
    FLAG(highTempAlarmOn, PF_HIGH_TEMP_ALARM),
    FLAG(lowTempAlarmOn, PF_LOW_TEMP_ALARM),
    FLAG(tecAlarm, PF_TEC_ALARM),
    FLAG(thermalProtect, PF_THERMAL_PROTECT),
    FLAG(pidMode, PF_PID_MODE),
    PARAM(returnAirOffset, 2, "degC"),
    PARAM(protectSensorOffset, 2, "degC"),
    PARAM(pidSetPoint, 2, "degC"),
    PARAM(coolOnPoint, 2, "degC"),
    PARAM(coolOffPoint, 2, "degC"),
    PARAM(heatOnPoint, 2, "degC"),
    PARAM(heatOffPoint, 2, "degC"),
    PARAM(innerFanMidPower, 2, "%"),
    PARAM(innerFanFullPower, 2, "%"),
    PARAM(outerFanLowPower, 2, "%"),
    PARAM(outerFanHighPower, 2, "%"),
    PARAM(outerFanLowTemp, 2, "degC"),
    PARAM(outerFanHighTemp, 2, "degC"),
    PARAM(emergencyOnPoint, 2, "degC"),
    PARAM(emergencyOffPoint, 2, "degC"),
    PARAM(h2ExhaustWork, 0, "min"),
    PARAM(h2ExhaustInterval, 0, "min"),
    PARAM(highTempAlarm, 2, "degC"),
    PARAM(lowTempAlarm, 2, "degC"),
    PARAM(overTempProtect, 2, "degC"),
    PARAM(overVoltage, 2, "V"),
    PARAM(overVoltageRelease, 2, "V"),
    PARAM(underVoltage, 2, "V"),
    PARAM(underVoltageRelease, 2, "V"),
    PARAM(overCurrent, 2, "A"),
};

#undef NUMBER
#undef TEXT
#undef MEASURE
#undef PARAM
#undef PART
#undef FLAG

constexpr BitName SWITCH_NAMES[] = {
    {ST_OUTER_FAN, "outerFan"}, {ST_INNER_FAN, "innerFan"}, {ST_TEC, "tec"},
    {ST_H2_MODE, "h2Mode"},     {ST_H2_FAN, "h2Fan"},       {ST_SYSTEM_OFF, "systemOff"},
    {ST_SELF_TEST, "selfTest"},
};

constexpr BitName ALARM_NAMES[] = {
    {AL_HIGH_TEMP, "highTemp"},
    {AL_LOW_TEMP, "lowTemp"},
    {AL_SOFT_OVERTEMP, "softOverTemp"},
    {AL_HARD_OVERTEMP, "hardOverTemp"},
    {AL_OVER_VOLTAGE, "overVoltage"},
    {AL_UNDER_VOLTAGE, "underVoltage"},
    {AL_OVER_CURRENT, "overCurrent"},
    {AL_OUTER_FAN_FAULT, "outerFanFault"},
    {AL_INNER_FAN_FAULT, "innerFanFault"},
    {AL_TEC_FAULT, "tecFault"},
    {AL_RETURN_SENSOR_FAULT, "returnSensorFault"},
    {AL_PROTECT_SENSOR_FAULT, "protectSensorFault"},
};

// ["name", ...] of the bits set in `bits`.
template <std::size_t N>
std::string ActiveNames(std::uint16_t bits, const BitName (&names)[N]) {
    // Names follow table order, and a set bit with no table entry is dropped. The opening bracket
    // makes the size 1, so a larger size means a name is already in and a comma is due. ST_TEC and
    // ST_SYSTEM_OFF together give ["tec", "systemOff"].
    std::string out = "[";
    for (const BitName& entry : names) {
        if ((bits & entry.bit) != 0) {
            out += (out.size() > 1 ? ", \"" : "\"") + std::string(entry.name) + "\"";
        }
    }
    return out + "]";
}

std::string Scaled(long value, int decimals) {
    if (decimals == 0) {
        return std::to_string(value);
    }
    long divisor = 1;
    for (int i = 0; i < decimals; ++i) {
        divisor *= 10;
    }
    // The sign is printed apart because the quotient can lose it: -5 with 2 decimals has quotient
    // 0 and remainder 5, and must read -0.05. Padding the remainder to `decimals` digits supplies
    // the 0 before the 5.
    const long magnitude = value < 0 ? -value : value;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%ld.%0*ld", value < 0 ? "-" : "", magnitude / divisor,
                  decimals, magnitude % divisor);
    return buffer;
}

// The code point of the UTF-8 control character at text[i] (C0, DEL or C1), or -1. A
// C1 control (U+0080..U+009F) is two bytes, 0xC2 and 0x80..0x9F.
int ControlAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
        return byte;
    }
    // The range 0x80..0x9F counts only after 0xC2, since the same bytes continue ordinary
    // characters elsewhere: 0xC3 0x85 is a letter and passes through. The length test keeps a 0xC2
    // at the end of the text from reading past it.
    if (byte == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) {
            return next;
        }
    }
    return -1;
}

// UTF-8 text with its control characters as `format` of their code point: nothing a
// unit holds can move a terminal's cursor or end a line.
// JSON puts a backslash before a quote or backslash; the display form shows a backslash
// as an escape of its own, so an escape in it is never ambiguous.
std::string EscapeControls(std::string_view text, const char* format, bool json) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int control = !json && text[i] == '\\' ? '\\' : ControlAt(text, i);
        if (control >= 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, format, control);
            out += escape;
            // A C1 control took two bytes, so its second is skipped here; C0, DEL and the
            // backslash took one.
            i += control >= 0x80 ? 1 : 0;
        } else {
            if (json && (text[i] == '\\' || text[i] == '"')) {
                out.push_back('\\');
            }
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::string PrintableText(std::string_view text) {
    return EscapeControls(text, "\\x%02X", false);
}

std::span<const DeviceField> DeviceFields() {
    return FIELDS;
}

const DeviceField* FindDeviceField(std::string_view name) {
    for (const DeviceField& field : FIELDS) {
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

std::span<const BitName> SwitchNames() {
    return SWITCH_NAMES;
}

std::span<const BitName> AlarmNames() {
    return ALARM_NAMES;
}

std::string JsonString(std::string_view text) {
    return "\"" + EscapeControls(text, "\\u%04x", true) + "\"";
}

std::string DeviceJson(const DeviceState& state, unsigned groups) {
    // With the schema written first, every later member can start with a comma, even when `groups`
    // selects no field.
    std::string out = "{\n  \"schema\": " + std::to_string(JSON_SCHEMA);
    std::string scaled;
    for (const DeviceField& field : FIELDS) {
        if ((field.group & groups) == 0) {
            continue;
        }
        out += ",\n  " + JsonString(field.name) + ": ";
        // Only the getter that exists is called. Numbers go out as stored, so a returnAirTemp of
        // 2534 is 2534 here and 25.34 under "scaled", which is gathered in the same pass and
        // appended after the loop.
        out += field.text != nullptr ? JsonString(field.text(state))
                                     : std::to_string(field.number(state));
        if (field.show == FieldShow::Scaled) {
            scaled += scaled.empty() ? "\n    " : ",\n    ";
            scaled += JsonString(field.name) +
                      ": {\"value\": " + Scaled(field.number(state), field.decimals) +
                      ", \"unit\": " + JsonString(field.unit) + "}";
        }
    }
    out += ",\n  \"scaled\": {" + scaled + (scaled.empty() ? "}" : "\n  }");
    if ((groups & GROUP_MEASUREMENT) != 0) {
        out += ",\n  \"switches\": " + ActiveNames(state.statusBits, SWITCH_NAMES);
        out += ",\n  \"alarms\": " + ActiveNames(state.alarmBits, ALARM_NAMES);
    }
    out += "\n}\n";
    return out;
}

std::string DisplayValue(const DeviceField& field, const DeviceState& state) {
    char buffer[32];
    switch (field.show) {
        case FieldShow::Text:
            return PrintableText(field.text(state));
        case FieldShow::OnOff:
            return field.number(state) != 0 ? "on" : "off";
        case FieldShow::Hex:
            // The mask holds the output to four digits; a negative value widened to long would
            // otherwise print a row of leading Fs.
            std::snprintf(buffer, sizeof buffer, "0x%04lX",
                          static_cast<unsigned long>(field.number(state)) & 0xFFFF);
            return buffer;
        case FieldShow::Version: {
            // Each byte is a decimal number of its own: 0x0103, stored as 259, reads 1.3, and
            // 0x010A reads 1.10.
            const long value = field.number(state);
            std::snprintf(buffer, sizeof buffer, "%ld.%ld", (value >> 8) & 0xFF, value & 0xFF);
            return buffer;
        }
        case FieldShow::Scaled:
            return Scaled(field.number(state), field.decimals) +
                   (field.unit[0] != '\0' ? " " : "") + field.unit;
        case FieldShow::Plain:
            break;
    }
    return std::to_string(field.number(state));
}

std::string DeviceText(const DeviceState& state, unsigned groups) {
    std::string out;
    for (const DeviceField& field : FIELDS) {
        if ((field.group & groups) == 0) {
            continue;
        }
        char name[32];
        // The longest name in the table has 19 characters, so a width of 21 leaves at least two
        // spaces before the value.
        std::snprintf(name, sizeof name, "%-21s", field.name);
        out += name;
        if (field.text != nullptr) {
            out += "\"" + DisplayValue(field, state) + "\"";
        } else if (field.show == FieldShow::Plain ||
                   (field.show == FieldShow::Scaled && field.decimals == 0 &&
                    field.unit[0] == '\0')) {
            out += std::to_string(field.number(state));
        } else {
            char value[16];
            // The raw value comes first, then the readable form: a coolOnPoint of 2500 shows 2500
            // and then 25.00 degC. Plain numbers took the branch above, as both columns would be
            // the same.
            std::snprintf(value, sizeof value, "%-8ld", field.number(state));
            out += value;
            out += DisplayValue(field, state);
        }
        out += "\n";
    }
    return out;
}

std::string MeasurementHeader(char separator) {
    std::string out;
    for (const DeviceField& field : FIELDS) {
        // This filter and the table order must match MeasurementValues, or headings would stand
        // over the wrong columns. Testing for equality works because each row belongs to a single
        // group.
        if (field.group != GROUP_MEASUREMENT) {
            continue;
        }
        // The separator precedes the first field too, so the result can follow a leading column
        // written by the caller.
        out += separator;
        out += field.name;
        if (field.show == FieldShow::Scaled && field.unit[0] != '\0') {
            out += std::string(" (") + field.unit + ")";
        }
    }
    return out;
}

std::string MeasurementValues(const DeviceState& state, char separator) {
    std::string out;
    for (const DeviceField& field : FIELDS) {
        if (field.group != GROUP_MEASUREMENT) {
            continue;
        }
        out += separator;
        // Units are left out because the header carries them: a supplyVoltage of 4812 becomes the
        // cell 48.12.
        out += field.show == FieldShow::Scaled ? Scaled(field.number(state), field.decimals)
                                               : DisplayValue(field, state);
    }
    return out;
}
