#include "link/ResponseDecoder.h"

#include <cstring>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"

namespace {

constexpr std::uint8_t DEVICE_TYPE = 0x60;
constexpr int INFO_OFFSET = 13;
constexpr int SHORT_TEXT = 9;
constexpr int LONG_TEXT = 19;

// Characters each layout reads; a shorter INFO is not decoded.
constexpr int ANALOG_INFO = 38;
constexpr int SWITCH_INFO = 19;
constexpr int ALARM_INFO = 22;
constexpr int PARAMETER_INFO = 116;
constexpr int IDENTITY_INFO = 33;

// Flag bytes 6..22 of the 0x47 answer belong to codes 0x83..0x8B in turn.
constexpr std::uint8_t FIRST_FLAG_CODE = 0x83;
constexpr int FLAG_COUNT = 9;
constexpr std::uint8_t FIRST_WORD_CODE = 0x8F;
constexpr int WORD_COUNT = 21;

const char* Info() {
    return linkState.rxFrame + INFO_OFFSET;
}

std::uint8_t Byte(int n) {
    return HexByte(Info() + n);
}

std::uint16_t Word(int n) {
    return HexWord(Info() + n);
}

std::int16_t Signed(int n) {
    return static_cast<std::int16_t>(Word(n));
}

void SetIf(std::uint16_t& bits, bool condition, std::uint16_t bit) {
    if (condition) {
        bits = static_cast<std::uint16_t>(bits | bit);
    }
}

// Raw characters, then a NUL; bytes after it keep their old content.
void CopyText(char* field, int n, int length) {
    std::memcpy(field, Info() + n, static_cast<std::size_t>(length));
    field[length] = '\0';
}

void DecodeAnalog() {
    DeviceState& s = deviceState;
    s.supplyVoltage = Signed(1);
    s.tecCurrent = Signed(5);
    s.returnAirTemp = Signed(9);
    s.hotSideTemp = Signed(13);
    s.innerFanSpeed = Word(18);
    s.outerFanSpeed = Word(22);
    s.tecPercent = Signed(26);
    s.actualTemp = Signed(30);
    s.simulationRemaining = Word(34);
}

// Switch bytes: 00 is on.
void DecodeSwitches() {
    const bool h2Mode = Byte(15) != 0;
    std::uint16_t bits = 0;
    SetIf(bits, Byte(5) == 0, ST_OUTER_FAN);
    SetIf(bits, Byte(3) == 0, ST_INNER_FAN);
    SetIf(bits, Byte(11) != 1, ST_TEC);
    SetIf(bits, h2Mode, ST_H2_MODE);
    SetIf(bits, (h2Mode ? Byte(7) : Byte(9)) == 0, ST_H2_FAN);
    SetIf(bits, Byte(1) != 0, ST_SYSTEM_OFF);
    SetIf(bits, Byte(13) == 0, ST_SELF_TEST);
    deviceState.statusBits = bits;
    deviceState.simulationActive = Byte(17) != 0 ? 1 : 0;
}

// Alarm bytes: 00 normal, 01 below the lower limit, 02 above the upper one, else a fault.
void DecodeAlarms() {
    const std::uint8_t voltage = Byte(1);
    const std::uint8_t temperature = Byte(5);
    std::uint16_t bits = 0;
    SetIf(bits, voltage == 1, AL_UNDER_VOLTAGE);
    SetIf(bits, voltage != 0 && voltage != 1, AL_OVER_VOLTAGE);
    SetIf(bits, Byte(3) == 2, AL_OVER_CURRENT);
    SetIf(bits, temperature == 1, AL_LOW_TEMP);
    SetIf(bits, temperature != 0 && temperature != 1, AL_HIGH_TEMP);
    SetIf(bits, Byte(7) == 2, AL_SOFT_OVERTEMP);
    SetIf(bits, Byte(10) != 0, AL_INNER_FAN_FAULT);
    SetIf(bits, Byte(12) != 0, AL_OUTER_FAN_FAULT);
    SetIf(bits, Byte(14) != 0, AL_TEC_FAULT);
    SetIf(bits, Byte(16) != 0, AL_RETURN_SENSOR_FAULT);
    SetIf(bits, Byte(18) != 0, AL_PROTECT_SENSOR_FAULT);
    SetIf(bits, Byte(20) == 2, AL_HARD_OVERTEMP);
    deviceState.alarmBits = bits;
}

std::int16_t OffsetFromWire(std::uint8_t tenths) {
    return static_cast<std::int16_t>(static_cast<std::int8_t>(tenths) * 10);
}

void DecodeParameters() {
    DeviceState& s = deviceState;
    s.switchTime = Byte(0);
    s.fanPoles = static_cast<std::uint16_t>((s.fanPoles & ~3u) | (Byte(2) & 3u));
    s.fanPoles = static_cast<std::uint16_t>((s.fanPoles & ~12u) | (Byte(4) & 3u) << 2);

    std::uint16_t flags = 0;
    for (int i = 0; i < FLAG_COUNT; ++i) {
        const auto code = static_cast<std::uint8_t>(FIRST_FLAG_CODE + i);
        SetIf(flags, Byte(6 + 2 * i) == 0, ParameterFlag(code));
    }
    s.paramFlags = flags;

    s.returnAirOffset = OffsetFromWire(Byte(24));
    s.protectSensorOffset = OffsetFromWire(Byte(26));
    std::int16_t& coolingPoint = (flags & PF_PID_MODE) != 0 ? s.pidSetPoint : s.coolOnPoint;
    coolingPoint = Signed(28);
    for (int k = 0; k < WORD_COUNT; ++k) {
        *ParameterWord(static_cast<std::uint8_t>(FIRST_WORD_CODE + k)) = Word(32 + 4 * k);
    }
}

void DecodeDeviceInformation() {
    CopyText(deviceState.deviceName, 0, SHORT_TEXT);
    deviceState.softwareVersion = Word(10);
    CopyText(deviceState.manufacturerName, 14, LONG_TEXT);
}

void DecodeSoftwareAndSerial() {
    CopyText(deviceState.softwareName, 0, SHORT_TEXT);
    deviceState.hardwareVersion = Word(10);
    CopyText(deviceState.serialNumber, 14, LONG_TEXT);
}

// INFO characters of each answer with a layout; 0 for a bare acknowledgement.
int LayoutLength(std::uint8_t cid2) {
    switch (cid2) {
        case 0x42:
            return ANALOG_INFO;
        case 0x43:
            return SWITCH_INFO;
        case 0x44:
            return ALARM_INFO;
        case 0x47:
            return PARAMETER_INFO;
        case 0x4F:
        case 0x50:
        case 0x51:
        case 0x81:
            return IDENTITY_INFO;
        default:
            return 0;
    }
}

// The identity answers may carry more text than is read; every other layout is fixed.
bool LayoutIsOpenEnded(std::uint8_t cid2) {
    return LayoutLength(cid2) == IDENTITY_INFO;
}

std::uint8_t RequestCid2() {
    return HexByte(linkState.txFrame + 7);
}

// The INFO length the frame's own LENGTH announces, within what was received.
bool InfoFits(int layout, bool openEnded) {
    const int count = linkState.rxCount;
    if (count < FRAME_MIN || count > FRAME_MAX) {
        return false;
    }
    const int lenid = HexWord(linkState.rxFrame + 9) & 0x0FFF;
    if (lenid > count - FRAME_MIN) {
        return false;
    }
    return openEnded ? lenid >= layout : lenid == layout;
}

}  // namespace

bool RequestHasLayout() {
    return HexByte(linkState.txFrame + 5) == DEVICE_TYPE && LayoutLength(RequestCid2()) != 0;
}

bool AnswerFitsRequest() {
    if ((linkState.rxResult & 1u) == 0 || linkState.rxState != 2 ||
        HexByte(linkState.rxFrame + 7) != 0) {
        return false;
    }
    if (!RequestHasLayout()) {
        return true;
    }
    const std::uint8_t cid2 = RequestCid2();
    return InfoFits(LayoutLength(cid2), LayoutIsOpenEnded(cid2));
}

void DecodeResponse() {
    if (!RequestHasLayout() || !AnswerFitsRequest()) {
        return;
    }
    switch (RequestCid2()) {
        case 0x42:
            DecodeAnalog();
            break;
        case 0x43:
            DecodeSwitches();
            break;
        case 0x44:
            DecodeAlarms();
            break;
        case 0x47:
            DecodeParameters();
            break;
        case 0x4F:
        case 0x50:
        case 0x51:
            DecodeDeviceInformation();
            break;
        case 0x81:
            DecodeSoftwareAndSerial();
            break;
        default:
            break;
    }
}
