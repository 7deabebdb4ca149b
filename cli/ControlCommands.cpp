/*
 * Turns a command's words into a ControlRequest and carries that out on one unit over an
 * IUnitLink. RunControl reads the unit, builds the write from the state just read, sends it and
 * reads the unit again; PlanFor picks the code lists for these steps. The changes are filled in
 * along the way: Asked records the old and the wanted values before the write, ReadBack what the
 * unit holds after it. Parsing sends nothing, so a bad argument is refused before the line is
 * used.
 */
#include "cli/ControlCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli/ParameterPlan.h"
#include "cli/UnitLink.h"
#include "link/LinkEngine.h"
#include "link/RequestBuilder.h"
#include "link/UnitText.h"

namespace {

// Each code list ends in 0 because Run gets a bare pointer without a length.
constexpr std::uint16_t SWITCH_READ[] = {0x6043, 0};
constexpr std::uint16_t MEASURE_READ[] = {0x6042, 0x6043, 0};
constexpr std::uint16_t PARAM_READ[] = {0x6047, 0};
constexpr std::uint16_t IDENTITY_READ[] = {0x6081, 0};
constexpr std::uint16_t REMOTE_CONTROL[] = {0x6045, 0};
// The order here matches the argument bytes WriteArguments sets: bytes[0] goes with the first code
// (start or stop), bytes[1] with the second (CODE_SIMULATED_TEMP).
constexpr std::uint16_t SIMULATION[] = {0x6045, 0x6049, 0};
constexpr std::uint16_t SET_PARAMETER[] = {0x6049, 0};
constexpr std::uint16_t FACTORY_RESET[] = {0x6082, 0};
constexpr std::uint16_t SERIAL_NUMBER[] = {0x6083, 0};

// The commands besides power, which the command line takes as it always did.
constexpr const char* DEVICE_COMMANDS[] = {"self-test", "device-number", "factory-reset",
                                           "serial-number"};

// One list on the device commands' list id; false with the outcome when not answered.
bool RunList(IUnitLink& link, const std::uint16_t* codes, const ListArguments* arguments,
             std::uintptr_t& outcome) {
    // The outcome is stored on success too, so a caller's variable ends up describing the last
    // list run into it.
    outcome = link.Run(codes, LIST_DEVICE_CMD, arguments);
    return outcome == OUTCOME_DONE;
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// The sign is printed apart from the digits because the whole part alone would lose it: -5 gives 0
// whole degrees and must read "-0.05". 1250 gives "12.50".
std::string Degrees(long hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld.%02ld", hundredths < 0 ? "-" : "",
                  (hundredths < 0 ? -hundredths : hundredths) / 100,
                  (hundredths < 0 ? -hundredths : hundredths) % 100);
    return text;
}

std::string SerialText(const DeviceState& state) {
    return UnitTextToUtf8(state.serialNumber, sizeof state.serialNumber);
}

bool ParseTemperature(const std::string& text, std::int16_t& temperature, std::string& error) {
    long value = 0;
    // The range is that of the 16-bit field in hundredths, so the cast below loses nothing: "12.5"
    // becomes 1250, while 327.68 would be 32768 and is refused.
    if (!ParseHundredths(text, value) || value < -32768 || value > 32767) {
        error = "bad self-test temperature: " + text +
                " (-327.68 to 327.67 degC, at most two decimals)";
        return false;
    }
    temperature = static_cast<std::int16_t>(value);
    return true;
}

bool ParseDeviceNumber(const std::string& text, std::uint8_t& number, std::string& error) {
    // At most three digits keeps the value at or below 999, so strtoul cannot overflow. Signs,
    // blanks and an empty text become 0, which the range check below refuses with the same
    // message; "007" is taken as 7.
    const bool digits = !text.empty() && text.size() <= 3 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    if (value < 1 || value > static_cast<unsigned long>(DEVICE_NUMBER_MAX)) {
        error = "bad device number: " + text + " (1 to " + std::to_string(DEVICE_NUMBER_MAX) + ")";
        return false;
    }
    number = static_cast<std::uint8_t>(value);
    return true;
}

// The text as the unit will hold it: every character in GB18030 and the whole within
// the field, or the reason it is not.
bool ParseSerial(const std::string& text, std::string& serial, std::string& error) {
    char bytes[SERIAL_TEXT_MAX + 1];
    const UnitTextEncoding encoding = Utf8ToUnitText(text, bytes, SERIAL_TEXT_MAX);
    // This is tested before the length, so a text that is both unencodable and too long is
    // reported as unencodable.
    if (encoding.skipped) {
        error = "bad serial number: it is not UTF-8 text that GB18030 can hold";
        return false;
    }
    if (encoding.cut) {
        error = "bad serial number: " + text + " is too long (at most " +
                std::to_string(SERIAL_TEXT_MAX) +
                " bytes in GB18030: " + std::to_string(SERIAL_TEXT_MAX) + " ASCII characters or " +
                std::to_string(SERIAL_TEXT_MAX / 2) + " Chinese ones)";
        return false;
    }
    // Copied by its encoded length, which can differ from the UTF-8 length: a Chinese character
    // that takes three bytes in UTF-8 takes two in GB18030. That is why 19 bytes hold nine of
    // them.
    serial.assign(bytes, encoding.written);
    return true;
}

bool ParseSelfTest(const std::vector<std::string>& words, ControlRequest& request,
                   std::string& error) {
    if (words.size() == 2 && words[0] == "start") {
        request.kind = ControlKind::SelfTestStart;
        return ParseTemperature(words[1], request.temperature, error);
    }
    if (words.size() == 1 && words[0] == "stop") {
        request.kind = ControlKind::SelfTestStop;
        return true;
    }
    error = "self-test needs start TEMP or stop";
    return false;
}

// --- Running ----------------------------------------------------------------------------

// One command: what it reads before and after, what it writes.
struct Plan {
    // Read first, to give the old values and the state the write is built from.
    const std::uint16_t* before;
    const std::uint16_t* write;
    ListArguments arguments;
    // The read that shows what the unit did with the write. The device number takes its own path
    // in ReadAfter instead.
    const std::uint16_t* after;
};

ListArguments ArgumentsFrom(const DeviceState& unit, std::uint8_t first, std::uint8_t second) {
    ListArguments arguments{};
    // The whole state is copied, so each field the command does not set goes out with the value
    // the unit was last read to hold.
    arguments.values = unit;
    arguments.bytes[0] = first;
    arguments.bytes[1] = second;
    return arguments;
}

Plan PlanFor(const ControlRequest& request) {
    switch (request.kind) {
        case ControlKind::Power:
            return {SWITCH_READ, REMOTE_CONTROL, {}, SWITCH_READ};
        case ControlKind::SelfTestStart:
        case ControlKind::SelfTestStop:
            return {MEASURE_READ, SIMULATION, {}, MEASURE_READ};
        case ControlKind::DeviceNumber:
            return {SWITCH_READ, SET_PARAMETER, {}, SWITCH_READ};
        case ControlKind::FactoryReset:
            // The parameters are read on both sides of the reset so that AddResetFields can
            // compare them.
            return {PARAM_READ, FACTORY_RESET, {}, PARAM_READ};
        case ControlKind::SerialNumber:
            break;
    }
    // The serial number leaves the switch to end here, which gives every path through the function
    // a return value.
    return {IDENTITY_READ, SERIAL_NUMBER, {}, IDENTITY_READ};
}

// The write's arguments from what the unit held before it, as the device page sends
// them: the values travel with the list.
ListArguments WriteArguments(const ControlRequest& request, const DeviceState& unit) {
    switch (request.kind) {
        case ControlKind::Power:
            return ArgumentsFrom(unit, request.on ? ARG_POWER_ON : ARG_POWER_OFF, 0);
        case ControlKind::SelfTestStart: {
            ListArguments arguments = ArgumentsFrom(unit, ARG_START_TEST, CODE_SIMULATED_TEMP);
            // Replaced in the copy only; the state read before the write stays intact for the
            // comparison afterwards.
            arguments.values.simulatedTemperature = request.temperature;
            return arguments;
        }
        case ControlKind::SelfTestStop: {
            // The temperature the test runs at (the unit shows it as the return air),
            // so the 0xFA that follows the stop changes nothing.
            ListArguments arguments = ArgumentsFrom(unit, ARG_STOP_TEST, CODE_SIMULATED_TEMP);
            arguments.values.simulatedTemperature = unit.returnAirTemp;
            return arguments;
        }
        case ControlKind::DeviceNumber: {
            ListArguments arguments = ArgumentsFrom(unit, CODE_DEVICE_ADDRESS, 0);
            arguments.values.newDeviceAddress = request.number;
            return arguments;
        }
        case ControlKind::FactoryReset: {
            ListArguments arguments = ArgumentsFrom(unit, 0, 0);
            // The code is cut to leave room for a closing NUL, and the field is zeroed first so
            // that nothing of its former content follows a shorter code.
            char* code = arguments.values.factoryResetCode;
            const std::size_t n =
                std::min(request.resetCode.size(), sizeof arguments.values.factoryResetCode - 1);
            std::memset(code, 0, sizeof arguments.values.factoryResetCode);
            std::memcpy(code, request.resetCode.data(), n);
            return arguments;
        }
        case ControlKind::SerialNumber:
            break;
    }
    ListArguments arguments = ArgumentsFrom(unit, 0, 0);
    // Zeroed first, or the tail of a longer old serial number would remain behind a shorter new
    // one. ParseSerial already keeps to SERIAL_TEXT_MAX; the min below holds the bound for a
    // request filled in another way.
    std::memset(arguments.values.serialNumber, 0, sizeof arguments.values.serialNumber);
    std::memcpy(arguments.values.serialNumber, request.serial.data(),
                std::min(request.serial.size(), SERIAL_TEXT_MAX));
    return arguments;
}

// The fields the command changes: name, the unit's value before, the value asked for.
FieldChange Change(const char* name, std::string before, std::string asked) {
    return {name, std::move(before), std::move(asked), {}, false};
}

std::vector<FieldChange> Asked(const ControlRequest& request, const DeviceState& unit) {
    // The bit means off, so it is inverted for the text: a set ST_SYSTEM_OFF gives power "off".
    const bool systemOff = (unit.statusBits & ST_SYSTEM_OFF) != 0;
    const bool testing = unit.simulationActive != 0;
    switch (request.kind) {
        case ControlKind::Power:
            return {Change("power", OnOff(!systemOff), OnOff(request.on))};
        case ControlKind::SelfTestStart:
            return {Change("selfTest", OnOff(testing), "on"),
                    Change("simulatedTemperature", testing ? Degrees(unit.returnAirTemp) : "-",
                           Degrees(request.temperature))};
        case ControlKind::SelfTestStop:
            return {Change("selfTest", OnOff(testing), "off")};
        case ControlKind::DeviceNumber:
            // The old number is the address the unit is polled at, taken from the request and not
            // from the state read. The request therefore has to carry the real address.
            return {Change("deviceNumber", std::to_string(request.address),
                           std::to_string(request.number))};
        case ControlKind::FactoryReset:
            return {Change("factoryReset", "-", "done")};
        case ControlKind::SerialNumber:
            break;
    }
    // Both sides pass through the same conversion from the unit's encoding, so before, asked and
    // holds can be compared as plain text.
    return {Change("serialNumber", SerialText(unit),
                   UnitTextToUtf8(request.serial.data(), request.serial.size()))};
}

// What the unit holds afterwards of each field asked for. A field the unit does not
// show (the simulated temperature, the reset itself) holds what was asked once the
// write was answered.
void ReadBack(const DeviceState& unit, bool written, std::vector<FieldChange>& changes) {
    for (FieldChange& change : changes) {
        // Set for every change, since this runs only after the unit has answered the second read.
        // FieldChange::Held needs it as well as a matching value.
        change.readBack = true;
        // The names are matched as text, so they have to stay the same as those Asked gives. A
        // name not listed here falls to the last branch and is judged by the write's answer alone.
        if (change.name == "power") {
            change.holds = OnOff((unit.statusBits & ST_SYSTEM_OFF) == 0);
        } else if (change.name == "selfTest") {
            change.holds = OnOff(unit.simulationActive != 0);
        } else if (change.name == "serialNumber") {
            change.holds = SerialText(unit);
        } else if (change.name != "deviceNumber") {  // set by where the unit answered
            // An unanswered write leaves the old value standing, so a failed reset reads "-" and
            // not "done".
            change.holds = written ? change.asked : change.before;
        }
    }
}

// The factory reset changes whatever parameters differ from the factory's: each one
// the unit now holds otherwise is recorded.
void AddResetFields(const DeviceState& before, const DeviceState& after,
                    std::vector<FieldChange>& changes) {
    for (const SettableParameter& parameter : SettableParameters()) {
        const long old = ParameterOf(before, parameter);
        const long now = ParameterOf(after, parameter);
        if (old != now) {
            const std::string held = ParameterText(parameter, now);
            // Nobody asked for a particular value here, so the value now held is entered as the
            // one asked for too. A parameter going from 5 to 7 is listed as before 5, asked 7,
            // holds 7, and Held is true for it.
            changes.push_back({parameter.name, ParameterText(parameter, old), held, held, true});
        }
    }
}

enum class Answered : std::uint8_t { AtNewNumber, AtOldNumber, Not };

// device-number: the write is confirmed when the unit answers at its new number. When
// it does not, the old number tells a unit that kept it from a line that is gone.
Answered ReadAfterRenumbering(IUnitLink& link, const ControlRequest& request,
                              std::uintptr_t& outcome) {
    // The poll address has to move before the read, as a unit that took the new number no longer
    // answers at the old one.
    link.PollAddress(request.number);
    if (RunList(link, SWITCH_READ, nullptr, outcome)) {
        return Answered::AtNewNumber;
    }
    // The link is left on the old address whether or not the unit answers there, and outcome now
    // describes this second read. After a success above it stays on the new address.
    link.PollAddress(request.address);
    return RunList(link, SWITCH_READ, nullptr, outcome) ? Answered::AtOldNumber : Answered::Not;
}

bool ReadAfter(IUnitLink& link, const ControlRequest& request, const Plan& plan,
               std::vector<FieldChange>& changes, std::uintptr_t& outcome) {
    // The other commands leave the unit at its address, so one read is enough.
    if (request.kind != ControlKind::DeviceNumber) {
        return RunList(link, plan.after, nullptr, outcome);
    }
    const Answered answered = ReadAfterRenumbering(link, request, outcome);
    // Asked gives exactly one change for this command, so front() is the device number. ReadBack
    // does not touch its holds value, so it has to be set here.
    FieldChange& number = changes.front();
    number.holds = answered == Answered::AtNewNumber ? number.asked : number.before;
    // An answer at the old number still counts as read back: the state is known, and holds then
    // differs from asked unless both numbers are the same.
    return answered != Answered::Not;
}

}  // namespace

// Power is left out on purpose: a false result here does not mean that ParseControlRequest refuses
// the command.
bool IsControlCommand(const std::string& command) {
    return std::find(std::begin(DEVICE_COMMANDS), std::end(DEVICE_COMMANDS), command) !=
           std::end(DEVICE_COMMANDS);
}

// The request may be partly filled when this returns false, as the kind is set before the words
// are checked. The address and resetCode are not touched; the caller supplies them.
bool ParseControlRequest(const std::string& command, const std::vector<std::string>& words,
                         ControlRequest& request, std::string& error) {
    if (command == "self-test") {
        return ParseSelfTest(words, request, error);
    }
    if (command == "device-number") {
        request.kind = ControlKind::DeviceNumber;
        if (words.size() != 1) {
            error = "device-number needs N (1 to " + std::to_string(DEVICE_NUMBER_MAX) + ")";
            return false;
        }
        return ParseDeviceNumber(words[0], request.number, error);
    }
    if (command == "factory-reset") {
        request.kind = ControlKind::FactoryReset;
        if (!words.empty()) {
            error = "unexpected argument: " + words[0];
            return false;
        }
        return true;
    }
    if (command == "serial-number") {
        request.kind = ControlKind::SerialNumber;
        if (words.size() != 1) {
            error = "serial-number needs one TEXT (quote it when it holds blanks)";
            return false;
        }
        return ParseSerial(words[0], request.serial, error);
    }
    // Unknown names are turned away before the words are looked at, so what follows deals with
    // power alone.
    if (command != "power") {
        error = "unknown command: " + command;
        return false;
    }
    request.kind = ControlKind::Power;
    if (words.size() != 1 || (words[0] != "on" && words[0] != "off")) {
        error = "power needs on or off";
        return false;
    }
    request.on = words[0] == "on";
    return true;
}

// RunControl does not consult this or NeedsFactoryCode, so the caller has to ask for the secrets
// before running the request.
bool NeedsPassword(ControlKind kind) {
    return kind == ControlKind::FactoryReset || kind == ControlKind::SerialNumber;
}

bool NeedsFactoryCode(ControlKind kind) {
    return kind == ControlKind::SerialNumber;
}

// Blocks for two or more lists, or one when the first read fails. A stage still at Done at the end
// means that the write was answered and the unit read again; whether it followed is told by Held
// on each change.
ControlResult RunControl(IUnitLink& link, const ControlRequest& request) {
    ControlResult result;
    const Plan plan = PlanFor(request);
    // Without this read there are no old values and no state to build the write from, so nothing
    // is sent and changes stays empty.
    if (!RunList(link, plan.before, nullptr, result.outcome)) {
        result.stage = ControlStage::NotRead;
        return result;
    }
    // A copy, because the later read replaces what the link's State returns.
    const DeviceState before = link.State();
    result.changes = Asked(request, before);
    const ListArguments arguments = WriteArguments(request, before);
    // Kept apart from result.outcome, which the read after the write overwrites.
    std::uintptr_t writeOutcome = 0;
    const bool written = RunList(link, plan.write, &arguments, writeOutcome);
    // Done even when the write went unanswered: the unit may have carried it out with only the
    // reply lost, and the changes then show it.
    const bool readBack = ReadAfter(link, request, plan, result.changes, result.outcome);
    if (readBack) {
        const DeviceState after = link.State();
        ReadBack(after, written, result.changes);
        // After an unanswered reset, differing parameters are not listed, as they could not be put
        // down to it.
        if (request.kind == ControlKind::FactoryReset && written) {
            AddResetFields(before, after, result.changes);
        }
    }
    // A failed write takes precedence over a failed read after it, and its own outcome code
    // replaces the read's.
    if (!written) {
        result.stage = ControlStage::WriteFailed;
        result.outcome = writeOutcome;
    } else if (!readBack) {
        result.stage = ControlStage::NotReadBack;
    }
    return result;
}
