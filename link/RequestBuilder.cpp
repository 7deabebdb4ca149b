/*
 * Writes a request's command codes and INFO into a link's txFrame and records the frame's size in
 * txLength. BuildRequest first sets the length for an empty INFO, then lets the helper for the
 * command fill in INFO and replace that length. For 0x49 the value comes from ParameterValue,
 * which tries the flag table, then the word table, then the codes with a form of their own. The
 * response decoder uses the same two tables to store answers, so a changed entry affects both
 * directions.
 */
#include "link/RequestBuilder.h"

#include <cstring>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"

namespace {

constexpr std::uint8_t DEVICE_TYPE = 0x60;
constexpr int INFO_OFFSET = 13;
constexpr int RESET_CODE_MAX = 31;
constexpr int SERIAL_BYTES = 20;

// Lets one table serve signed and unsigned fields. The bits stay as they are, so -100 is read as
// 0xFF9C; the aliasing rules allow access through the unsigned counterpart.
std::uint16_t* Word(std::int16_t& field) {
    return reinterpret_cast<std::uint16_t*>(&field);
}

// Byte-sized parameters travel in the high byte of the value.
std::uint16_t HighByte(unsigned value) {
    return static_cast<std::uint16_t>((value & 0xFFu) << 8);
}

// The device keeps sensor offsets in 0.1 degC as a signed byte.
std::uint16_t OffsetValue(std::int16_t hundredths) {
    // The division truncates towards zero: -125 gives -12, whose low byte 0xF4 makes 0xF400.
    // OffsetFromWire turns that back into -120, not -125.
    return HighByte(static_cast<unsigned>(hundredths / 10));
}

void SetLength(LinkState& link, int infoCharacters) {
    link.txLength = static_cast<std::uint16_t>(FRAME_MIN + infoCharacters);
}

// Without an argument array there is nothing sound to send: the frame is left too
// short, so FinaliseFrame rejects it and the attempt fails.
bool TakeArgument(LinkState& link, std::uint8_t& argument) {
    if (link.activeCursor == nullptr) {
        link.txLength = 0;
        return false;
    }
    // The cursor belongs to the link, so building the same request again takes the next argument,
    // not the same one.
    argument = *link.activeCursor++;
    return true;
}

void BuildRemoteControl(LinkState& link) {
    std::uint8_t action = 0;
    if (TakeArgument(link, action)) {
        PutHexByte(action, link.txFrame + INFO_OFFSET);
        SetLength(link, 2);
    }
}

void BuildSetParameter(LinkState& link, const DeviceState& state) {
    std::uint8_t code = 0;
    if (TakeArgument(link, code)) {
        PutHexByte(code, link.txFrame + INFO_OFFSET);
        // The value follows the two digits of the code, six characters in all: code 0x80 with a
        // switchTime of 5 gives 800500.
        PutHexWord(ParameterValue(state, code), link.txFrame + INFO_OFFSET + 2);
        SetLength(link, 6);
    }
}

// The unit expects the authorisation text followed by one NUL; a text of 31 characters
// or more goes out cut to 31, without the NUL.
void BuildFactoryReset(LinkState& link, const DeviceState& state) {
    const char* text = state.factoryResetCode;
    int count = 0;
    while (count < RESET_CODE_MAX && text[count] != '\0') {
        link.txFrame[INFO_OFFSET + count] = text[count];
        ++count;
    }
    if (count < RESET_CODE_MAX) {
        link.txFrame[INFO_OFFSET + count] = '\0';
        ++count;
    }
    SetLength(link, count);
}

// Twenty raw bytes whatever the text length: the text, its NUL and what follows.
void BuildSerialNumber(LinkState& link, const DeviceState& state) {
    // serialNumber must hold at least 20 bytes; the decoder fills it with 19 characters and a NUL.
    std::memcpy(link.txFrame + INFO_OFFSET, state.serialNumber, SERIAL_BYTES);
    SetLength(link, SERIAL_BYTES);
}

// Writes go out only from the values their list carries.
bool NeedValues(LinkState& link, const DeviceState* values) {
    if (values == nullptr) {
        // BuildRequest has already set the length of a frame with an empty INFO, so the refusal
        // has to overwrite it.
        link.txLength = 0;
        return false;
    }
    return true;
}

}  // namespace

// DecodeParameters walks the codes 0x8F to 0xA3 and writes through each result without a null
// test, so this range must stay free of gaps.
std::uint16_t* ParameterWord(DeviceState& s, std::uint8_t code) {
    switch (code) {
        case 0x8F:
            return Word(s.coolOffPoint);
        case 0x90:
            return Word(s.heatOnPoint);
        case 0x91:
            return Word(s.heatOffPoint);
        case 0x92:
            return Word(s.innerFanMidPower);
        case 0x93:
            return Word(s.innerFanFullPower);
        case 0x94:
            return Word(s.outerFanLowPower);
        case 0x95:
            return Word(s.outerFanHighPower);
        case 0x96:
            return Word(s.outerFanLowTemp);
        case 0x97:
            return Word(s.outerFanHighTemp);
        case 0x98:
            return Word(s.emergencyOnPoint);
        case 0x99:
            return Word(s.emergencyOffPoint);
        case 0x9A:
            return &s.h2ExhaustWork;
        case 0x9B:
            return &s.h2ExhaustInterval;
        case 0x9C:
            return Word(s.highTempAlarm);
        case 0x9D:
            return Word(s.lowTempAlarm);
        case 0x9E:
            return Word(s.overTempProtect);
        case 0x9F:
            return Word(s.overVoltage);
        case 0xA0:
            return Word(s.overVoltageRelease);
        case 0xA1:
            return Word(s.underVoltage);
        case 0xA2:
            return Word(s.underVoltageRelease);
        case 0xA3:
            return Word(s.overCurrent);
        default:
            return nullptr;
    }
}

std::uint16_t ParameterFlag(std::uint8_t code) {
    switch (code) {
        case 0x83:
            return PF_COOLING;
        case 0x84:
            return PF_HEATING;
        case 0x85:
            return PF_INNER_FAN_ALARM;
        case 0x86:
            return PF_OUTER_FAN_ALARM;
        case 0x87:
            return PF_HIGH_TEMP_ALARM;
        case 0x88:
            return PF_LOW_TEMP_ALARM;
        case 0x89:
            return PF_TEC_ALARM;
        case 0x8A:
            return PF_THERMAL_PROTECT;
        case 0x8B:
            return PF_PID_MODE;
        default:
            return 0;
    }
}

std::uint16_t ParameterValue(const DeviceState& s, std::uint8_t code) {
    if (const std::uint16_t flag = ParameterFlag(code); flag != 0) {
        // On the wire 00 means enabled.
        return HighByte((s.paramFlags & flag) != 0 ? 0u : 1u);
    }
    if (const std::uint16_t* word = ParameterWord(const_cast<DeviceState&>(s), code);
        word != nullptr) {
        return *word;
    }
    switch (code) {
        case 0x80:
            return HighByte(s.switchTime);
        // fanPoles packs two 2-bit numbers, bits 0 and 1 for code 0x81 and bits 2 and 3 for 0x82.
        // A value of 9 sends 0x0100 for the first and 0x0200 for the second.
        case 0x81:
            return HighByte(s.fanPoles & 3u);
        case 0x82:
            return HighByte((s.fanPoles >> 2) & 3u);
        case 0x8C:
            return OffsetValue(s.returnAirOffset);
        case 0x8D:
            return OffsetValue(s.protectSensorOffset);
        // One code stands for two fields. The mode is taken from the values being sent, not from
        // the unit, so the flag and the set point must belong together.
        case 0x8E:
            return static_cast<std::uint16_t>((s.paramFlags & PF_PID_MODE) != 0 ? s.pidSetPoint
                                                                                : s.coolOnPoint);
        case 0xF9:
            return HighByte(s.newDeviceAddress);
        case 0xFA:
            return static_cast<std::uint16_t>(s.simulatedTemperature);
        default:
            // An unknown code gives the same 0 as an enabled flag or a real zero, so callers
            // cannot detect it from the result.
            return 0;
    }
}

void BuildRequest(LinkState& link, const DeviceState* values, std::uint8_t cid1,
                  std::uint8_t cid2) {
    PutHexByte(cid1, link.txFrame + 5);
    PutHexByte(cid2, link.txFrame + 7);
    SetLength(link, 0);
    // With any other CID1 the command goes out without INFO, and even 0x45 leaves the cursor where
    // it is.
    if (cid1 != DEVICE_TYPE) {
        return;
    }
    switch (cid2) {
        case 0x45:
            BuildRemoteControl(link);
            break;
        case 0x49:
            if (NeedValues(link, values)) {
                BuildSetParameter(link, *values);
            }
            break;
        case 0x82:
            if (NeedValues(link, values)) {
                BuildFactoryReset(link, *values);
            }
            break;
        case 0x83:
            if (NeedValues(link, values)) {
                BuildSerialNumber(link, *values);
            }
            break;
        default:
            break;
    }
}

void BuildRequest(std::uint8_t cid1, std::uint8_t cid2) {
    // Values are passed here, so only a null cursor can leave this frame too short.
    BuildRequest(linkState, &deviceState, cid1, cid2);
}

std::uint16_t ParameterValue(std::uint8_t code) {
    return ParameterValue(deviceState, code);
}

std::uint16_t* ParameterWord(std::uint8_t code) {
    return ParameterWord(deviceState, code);
}
