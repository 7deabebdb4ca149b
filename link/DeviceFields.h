#pragma once
// The DeviceState fields calyx-cli prints and logs, under their record names, with how a
// person reads them; and the JSON, text and CSV forms built from that one table (the
// curve page's recording writes the same CSV).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/DeviceState.h"

enum FieldGroup : std::uint8_t {
    GROUP_MEASUREMENT = 1,
    GROUP_IDENTITY = 2,
    GROUP_PARAMETER = 4,
    GROUP_ALL = 7,
};

enum class FieldShow : std::uint8_t {
    Plain,    // the integer as it is
    Scaled,   // value / 10^decimals, with the unit
    Hex,      // a bit word
    Version,  // high byte "." low byte
    Text,
    OnOff,  // a paramFlags bit: 1 on, 0 off
};

struct DeviceField {
    const char* name;
    FieldGroup group;
    FieldShow show;
    int decimals;
    const char* unit;
    long (*number)(const DeviceState&);       // numbers
    std::string (*text)(const DeviceState&);  // texts as UTF-8, up to their NUL
};

std::span<const DeviceField> DeviceFields();
// The field of that record name, or nullptr.
const DeviceField* FindDeviceField(std::string_view name);

// The names of the switch-state and alarm bits (statusBits, alarmBits).
struct BitName {
    std::uint16_t bit;
    const char* name;
};
std::span<const BitName> SwitchNames();
std::span<const BitName> AlarmNames();

// The shape of DeviceJson; raised when a key changes meaning or goes away (3: texts are
// the unit's GB18030 decoded, no longer its bytes one by one).
inline constexpr int JSON_SCHEMA = 3;

// One JSON object: "schema"; the fields in `groups` under their record names, numbers as
// stored, texts as strings; "scaled": each scaled field as {"value": number in its unit,
// "unit": text}; with the measurements, "switches" and "alarms": the names of the switch
// states and alarms that are on.
std::string DeviceJson(const DeviceState& state, unsigned groups);
// UTF-8 text with its control characters and backslashes as \xNN: one safe line.
std::string PrintableText(std::string_view text);
// A JSON string literal of UTF-8 text; control characters as \u00XX.
std::string JsonString(std::string_view text);
// The value as a person reads it ("25.34 degC", "1.3", "0x0057", texts in UTF-8 with
// their control characters as \xNN).
std::string DisplayValue(const DeviceField& field, const DeviceState& state);
// "name  value  (display)" lines of the fields in `groups`.
std::string DeviceText(const DeviceState& state, unsigned groups);
// Values for a CSV row or a monitor line of the measurements, in display units.
std::string MeasurementHeader(char separator);
std::string MeasurementValues(const DeviceState& state, char separator);
