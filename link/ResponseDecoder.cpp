/*
 * Checks a received answer against the request still held in txFrame, then copies its readings
 * into a DeviceState. JudgeAnswer tests the frame's status, then the INFO length, then the digits,
 * and DecodeResponse writes nothing unless all of them pass. The request's command code then
 * selects the decoder. Positions are INFO characters, two to a byte and four to a word, so a
 * layout's length constant, numeric spans and decoder must change together. txFrame has to keep
 * the request until its answer is decoded.
 */
#include "link/ResponseDecoder.h"

#include <cstddef>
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

// Reads the INFO of a received answer.
class AnswerInfo {
public:
    // Keeps a pointer into rxFrame, not a copy, so the link must outlive this object and the frame
    // must not change meanwhile. Nothing is checked here; JudgeAnswer has to come first.
    explicit AnswerInfo(const LinkState& link) : info_(link.rxFrame + INFO_OFFSET) {}

    std::uint8_t Byte(int n) const { return HexByte(info_ + n); }
    std::uint16_t Word(int n) const { return HexWord(info_ + n); }
    // The digits are two's complement: FF9C is 65436 as a word and -100 here.
    std::int16_t Signed(int n) const { return static_cast<std::int16_t>(Word(n)); }

    // Raw characters, then a NUL; bytes after it keep their old content.
    void CopyText(char* field, int n, int length) const {
        // The field needs length + 1 bytes: 10 for SHORT_TEXT and 20 for LONG_TEXT.
        std::memcpy(field, info_ + n, static_cast<std::size_t>(length));
        field[length] = '\0';
    }

private:
    const char* info_;
};

// Adds bits and never clears one. Callers therefore start from 0 and store the finished set, so a
// condition that has ended disappears from the state.
void SetIf(std::uint16_t& bits, bool condition, std::uint16_t bit) {
    if (condition) {
        bits = static_cast<std::uint16_t>(bits | bit);
    }
}

void DecodeAnalog(const AnswerInfo& a, DeviceState& s) {
    s.supplyVoltage = a.Signed(1);
    s.tecCurrent = a.Signed(5);
    s.returnAirTemp = a.Signed(9);
    s.hotSideTemp = a.Signed(13);
    // Character 17 is skipped, so this second run of words starts at 18.
    s.innerFanSpeed = a.Word(18);
    s.outerFanSpeed = a.Word(22);
    s.tecPercent = a.Signed(26);
    s.actualTemp = a.Signed(30);
    s.simulationRemaining = a.Word(34);
}

// Switch bytes: 00 is on.
void DecodeSwitches(const AnswerInfo& a, DeviceState& s) {
    // Read first because the mode decides which byte describes the H2 fan: 7 in H2 mode, 9
    // otherwise.
    const bool h2Mode = a.Byte(15) != 0;
    std::uint16_t bits = 0;
    SetIf(bits, a.Byte(5) == 0, ST_OUTER_FAN);
    SetIf(bits, a.Byte(3) == 0, ST_INNER_FAN);
    // Every value but 01 counts as on here, while the fans need exactly 00: a 02 sets ST_TEC but
    // not ST_INNER_FAN.
    SetIf(bits, a.Byte(11) != 1, ST_TEC);
    SetIf(bits, h2Mode, ST_H2_MODE);
    SetIf(bits, (h2Mode ? a.Byte(7) : a.Byte(9)) == 0, ST_H2_FAN);
    SetIf(bits, a.Byte(1) != 0, ST_SYSTEM_OFF);
    SetIf(bits, a.Byte(13) == 0, ST_SELF_TEST);
    s.statusBits = bits;
    s.simulationActive = a.Byte(17) != 0 ? 1 : 0;
}

// Alarm bytes: 00 normal, 01 below the lower limit, 02 above the upper one, else a fault.
void DecodeAlarms(const AnswerInfo& a, DeviceState& s) {
    const std::uint8_t voltage = a.Byte(1);
    const std::uint8_t temperature = a.Byte(5);
    std::uint16_t bits = 0;
    SetIf(bits, voltage == 1, AL_UNDER_VOLTAGE);
    // Any value above 01 sets the upper alarm, so 02 and 03 look alike afterwards. The current and
    // the two over-temperature bytes respond to 02 alone.
    SetIf(bits, voltage != 0 && voltage != 1, AL_OVER_VOLTAGE);
    SetIf(bits, a.Byte(3) == 2, AL_OVER_CURRENT);
    SetIf(bits, temperature == 1, AL_LOW_TEMP);
    SetIf(bits, temperature != 0 && temperature != 1, AL_HIGH_TEMP);
    SetIf(bits, a.Byte(7) == 2, AL_SOFT_OVERTEMP);
    SetIf(bits, a.Byte(10) != 0, AL_INNER_FAN_FAULT);
    SetIf(bits, a.Byte(12) != 0, AL_OUTER_FAN_FAULT);
    SetIf(bits, a.Byte(14) != 0, AL_TEC_FAULT);
    SetIf(bits, a.Byte(16) != 0, AL_RETURN_SENSOR_FAULT);
    SetIf(bits, a.Byte(18) != 0, AL_PROTECT_SENSOR_FAULT);
    SetIf(bits, a.Byte(20) == 2, AL_HARD_OVERTEMP);
    s.alarmBits = bits;
}

std::int16_t OffsetFromWire(std::uint8_t tenths) {
    // The cast to int8_t recovers the sign: 0xF1 becomes -15 tenths, stored as -150. Without it
    // the byte would count as 241.
    return static_cast<std::int16_t>(static_cast<std::int8_t>(tenths) * 10);
}

void DecodeParameters(const AnswerInfo& a, DeviceState& s) {
    s.switchTime = a.Byte(0);
    // Each of these two lines replaces its own two bits and keeps the others. Bytes 01 and 02 make
    // the low four bits 1 + 8 = 9, the packing that ParameterValue takes apart.
    s.fanPoles = static_cast<std::uint16_t>((s.fanPoles & ~3u) | (a.Byte(2) & 3u));
    s.fanPoles = static_cast<std::uint16_t>((s.fanPoles & ~12u) | (a.Byte(4) & 3u) << 2);

    std::uint16_t flags = 0;
    for (int i = 0; i < FLAG_COUNT; ++i) {
        const auto code = static_cast<std::uint8_t>(FIRST_FLAG_CODE + i);
        SetIf(flags, a.Byte(6 + 2 * i) == 0, ParameterFlag(code));
    }
    s.paramFlags = flags;

    s.returnAirOffset = OffsetFromWire(a.Byte(24));
    s.protectSensorOffset = OffsetFromWire(a.Byte(26));
    // Must follow the flag loop: the mode in this same answer decides which field its set point
    // belongs to. The set point of the other mode keeps its old value.
    std::int16_t& coolingPoint = (flags & PF_PID_MODE) != 0 ? s.pidSetPoint : s.coolOnPoint;
    coolingPoint = a.Signed(28);
    // The last step, k = 20, reads characters 112 to 115 for code 0xA3. A larger WORD_COUNT needs
    // more entries in ParameterWord, or this would write through nullptr.
    for (int k = 0; k < WORD_COUNT; ++k) {
        *ParameterWord(s, static_cast<std::uint8_t>(FIRST_WORD_CODE + k)) = a.Word(32 + 4 * k);
    }
}

void DecodeDeviceInformation(const AnswerInfo& a, DeviceState& s) {
    a.CopyText(s.deviceName, 0, SHORT_TEXT);
    s.softwareVersion = a.Word(10);
    a.CopyText(s.manufacturerName, 14, LONG_TEXT);
}

void DecodeSoftwareAndSerial(const AnswerInfo& a, DeviceState& s) {
    a.CopyText(s.softwareName, 0, SHORT_TEXT);
    s.hardwareVersion = a.Word(10);
    a.CopyText(s.serialNumber, 14, LONG_TEXT);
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
    // Tells the identity answers by their length of 33, which no other layout shares. A fixed
    // layout of that length would also start to accept longer answers.
    return LayoutLength(cid2) == IDENTITY_INFO;
}

std::uint8_t RequestCid2(const LinkState& link) {
    return HexByte(link.txFrame + 7);
}

// INFO characters [first, end) that a layout reads as numbers; the characters it skips
// and its text fields may be anything.
struct NumericSpan {
    int first;
    int end;
};
// The gaps mirror what the decoders skip: characters 0 and 17 here, 0 and 9 for the alarms. A
// position that is decoded but not listed would go unchecked.
constexpr NumericSpan ANALOG_NUMBERS[] = {{1, 17}, {18, ANALOG_INFO}};
constexpr NumericSpan SWITCH_NUMBERS[] = {{1, SWITCH_INFO}};
constexpr NumericSpan ALARM_NUMBERS[] = {{1, 9}, {10, ALARM_INFO}};
constexpr NumericSpan PARAMETER_NUMBERS[] = {{0, PARAMETER_INFO}};
constexpr NumericSpan IDENTITY_NUMBERS[] = {{10, 14}};

// Not isxdigit: the answer is judged the same whatever locale the program runs in.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

template <std::size_t N>
bool SpansAreHex(const char* info, const NumericSpan (&spans)[N]) {
    for (const NumericSpan& span : spans) {
        for (int i = span.first; i < span.end; ++i) {
            if (!IsHexDigit(info[i])) {
                return false;
            }
        }
    }
    return true;
}

// A bad digit would read as 0 and pass for a measured value.
bool NumbersAreHex(const LinkState& link) {
    const char* info = link.rxFrame + INFO_OFFSET;
    // Runs after InfoFits, so the spans lie within the received characters. The default serves the
    // identity commands; a new layout without its own case would have only characters 10 to 13
    // tested.
    switch (RequestCid2(link)) {
        case 0x42:
            return SpansAreHex(info, ANALOG_NUMBERS);
        case 0x43:
            return SpansAreHex(info, SWITCH_NUMBERS);
        case 0x44:
            return SpansAreHex(info, ALARM_NUMBERS);
        case 0x47:
            return SpansAreHex(info, PARAMETER_NUMBERS);
        default:
            return SpansAreHex(info, IDENTITY_NUMBERS);
    }
}

// The INFO length the frame's own LENGTH announces, within what was received.
bool InfoFits(const LinkState& link, int layout, bool openEnded) {
    const int count = link.rxCount;
    // Comes before LENGTH is read, since a shorter frame may not contain it.
    if (count < FRAME_MIN || count > FRAME_MAX) {
        return false;
    }
    // The top digit is not part of the count and is masked off: E026 gives 0x026, the 38
    // characters that 0x42 needs.
    const int lenid = HexWord(link.rxFrame + 9) & 0x0FFF;
    if (lenid > count - FRAME_MIN) {
        return false;
    }
    return openEnded ? lenid >= layout : lenid == layout;
}

}  // namespace

bool RequestHasLayout(const LinkState& link) {
    return HexByte(link.txFrame + 5) == DEVICE_TYPE && LayoutLength(RequestCid2(link)) != 0;
}

int ShortestFittingAnswer(const LinkState& link) {
    return FRAME_MIN + (RequestHasLayout(link) ? LayoutLength(RequestCid2(link)) : 0);
}

AnswerFit JudgeAnswer(const LinkState& link) {
    if ((link.rxResult & 1u) == 0 || link.rxState != 2 || HexByte(link.rxFrame + 7) != 0) {
        return AnswerFit::NotNormal;
    }
    if (!RequestHasLayout(link)) {
        // An acknowledgement: anything with INFO is a late or foreign answer to a read.
        return InfoFits(link, 0, false) ? AnswerFit::Fits : AnswerFit::WrongLength;
    }
    const std::uint8_t cid2 = RequestCid2(link);
    if (!InfoFits(link, LayoutLength(cid2), LayoutIsOpenEnded(cid2))) {
        return AnswerFit::WrongLength;
    }
    return NumbersAreHex(link) ? AnswerFit::Fits : AnswerFit::BadDigit;
}

bool AnswerFitsRequest(const LinkState& link) {
    return JudgeAnswer(link) == AnswerFit::Fits;
}

void DecodeResponse(const LinkState& link, DeviceState& state) {
    // Both tests are needed. An acknowledgement also fits its request, and under another CID1 the
    // code 0x42 would reach DecodeAnalog with an empty INFO.
    if (!RequestHasLayout(link) || !AnswerFitsRequest(link)) {
        return;
    }
    const AnswerInfo answer(link);
    switch (RequestCid2(link)) {
        case 0x42:
            DecodeAnalog(answer, state);
            break;
        case 0x43:
            DecodeSwitches(answer, state);
            break;
        case 0x44:
            DecodeAlarms(answer, state);
            break;
        case 0x47:
            DecodeParameters(answer, state);
            break;
        case 0x4F:
        case 0x50:
        case 0x51:
            DecodeDeviceInformation(answer, state);
            break;
        case 0x81:
            DecodeSoftwareAndSerial(answer, state);
            break;
        // Each code that LayoutLength lists has a case above; a new layout must be added in both
        // places, or its answer is accepted but not stored.
        default:
            break;
    }
}

bool RequestHasLayout() {
    return RequestHasLayout(linkState);
}

bool AnswerFitsRequest() {
    return AnswerFitsRequest(linkState);
}

void DecodeResponse() {
    DecodeResponse(linkState, deviceState);
}
