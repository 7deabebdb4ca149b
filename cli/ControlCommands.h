#pragma once
// The device page's commands for one unit: power, the simulation self-test, the device
// number, the factory reset and the serial number. Each reads what it changes before and
// after, so the result says what the unit held and whether it followed.

#include <cstdint>
#include <string>
#include <vector>

class IUnitLink;

enum class ControlKind : std::uint8_t {
    Power,
    SelfTestStart,
    SelfTestStop,
    DeviceNumber,
    FactoryReset,
    SerialNumber,
};

inline constexpr std::size_t SERIAL_TEXT_MAX = 19;  // 0x83 carries 20 bytes: text and NUL

struct ControlRequest {
    ControlKind kind = ControlKind::Power;
    bool on = false;               // power
    std::int16_t temperature = 0;  // self-test start, 0.01 degC
    std::uint8_t number = 0;       // device-number
    std::uint8_t address = 1;      // where the unit is polled now
    std::string serial;            // serial-number, GB18030 bytes
    std::string resetCode;         // factory-reset: the program settings' text
};

// One field a command changes: the unit's value before, the one asked for, and what
// the unit holds afterwards (readBack false: not known).
struct FieldChange {
    std::string name;
    std::string before;
    std::string asked;
    std::string holds;
    bool readBack = false;
    bool Held() const { return readBack && holds == asked; }
};

enum class ControlStage : std::uint8_t {
    Done,         // written and read back
    NotRead,      // the first read failed: nothing was sent
    WriteFailed,  // the write was not answered (read back if `changes` say so)
    NotReadBack,  // written, but the unit could not be read afterwards
};

struct ControlResult {
    ControlStage stage = ControlStage::Done;
    std::uintptr_t outcome = 0;  // the engine's outcome code of the list that failed
    std::vector<FieldChange> changes;
};

// `command` (power or one of IsControlCommand's) and the words after it ("self-test"
// {"start", "12.5"}); false with a one-line reason naming the valid range.
bool ParseControlRequest(const std::string& command, const std::vector<std::string>& words,
                         ControlRequest& request, std::string& error);
// Whether the command is one of these besides power (self-test, device-number,
// factory-reset, serial-number).
bool IsControlCommand(const std::string& command);
// The factory reset and the serial number need the engineer password; the serial
// number also the factory access code.
bool NeedsPassword(ControlKind kind);
bool NeedsFactoryCode(ControlKind kind);

ControlResult RunControl(IUnitLink& link, const ControlRequest& request);
