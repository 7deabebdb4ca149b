/*
 * Plays one cooling unit: it answers protocol request frames and moves a small thermal model
 * forward in time. HandleRequest checks a frame, dispatches on its command and builds the answer
 * in the unit's buffer; Tick steps controller, fans, temperatures and alarms. Both sides meet in
 * record_, which holds the settings the model reads and the reported values UpdateRecord derives
 * from the model. Where alarms are judged again, UpdateAlarms has to run before UpdateRecord,
 * because the alarm bits come from the alarm bytes. Nothing here locks, so calls on one unit must
 * not overlap.
 */
#include "sim/SimulatedUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "link/FrameCodec.h"
#include "link/LinkState.h"  // frame size limits only; the engine's buffers stay untouched

namespace {

constexpr char SOI = '~';
constexpr char EOI = '\r';
constexpr std::uint8_t VERSION = 0x21;
constexpr std::uint8_t DEVICE_TYPE = 0x60;
constexpr std::uint8_t SILENT = 0xFF;  // internal: no answer at all

constexpr std::uint16_t PROTOCOL_FLAGS = PF_INNER_FAN_ALARM | PF_OUTER_FAN_ALARM |
                                         PF_HIGH_TEMP_ALARM | PF_LOW_TEMP_ALARM | PF_TEC_ALARM |
                                         PF_THERMAL_PROTECT | PF_COOLING | PF_HEATING | PF_PID_MODE;

// Flag bits of the byte-sized parameters 0x83 to 0x8B, in code order.
constexpr std::uint16_t FLAG_OF_CODE[9] = {
    PF_COOLING,        PF_HEATING,   PF_INNER_FAN_ALARM, PF_OUTER_FAN_ALARM, PF_HIGH_TEMP_ALARM,
    PF_LOW_TEMP_ALARM, PF_TEC_ALARM, PF_THERMAL_PROTECT, PF_PID_MODE};

constexpr double INNER_FAN_MAX_RPM = 3200.0;
constexpr double OUTER_FAN_MAX_RPM = 2800.0;
constexpr double FAN_LAG_SECONDS = 1.5;
constexpr double TEC_MAX_CURRENT = 10.0;    // A at full drive
constexpr double COOLING_PER_MINUTE = 3.5;  // degC/min at full drive, fans running
constexpr double LEAK_SECONDS = 900.0;      // cabinet toward ambient
constexpr double VENT_SECONDS = 240.0;      // emergency ventilation toward ambient
constexpr double HOT_SIDE_SECONDS = 25.0;
constexpr double HOT_SIDE_RISE = 16.0;  // degC above ambient at full cooling
constexpr double HARD_OVERTEMP = 90.0;  // the thermostat on the hot side
constexpr double OVERTEMP_RELEASE = 5.0;
constexpr double SELF_TEST_SECONDS = 5.0;
constexpr double SENSOR_FAULT_READING = -40.0;  // an open NTC reads the bottom of the scale

// Switch bytes: 00 means on.
std::uint8_t OnByte(bool on) {
    return on ? 0x00 : 0x01;
}

// Clamped before the cast, since converting a double outside the range of int16_t is undefined.
// 25.347 degrees becomes 2535 hundredths; 400 degrees stops at 32767.
std::int16_t Centi(double degrees) {
    const double value = std::clamp(std::round(degrees * 100.0), -32768.0, 32767.0);
    return static_cast<std::int16_t>(value);
}

// Maps a parameter code to its signed field in the record. Callers must have limited the code to
// 0x8E to 0xA3 and dealt with 0x9A and 0x9B themselves, because any code without a case ends at
// overCurrent. Code 0x8E has two fields behind it, and the mode picks one.
std::int16_t& WordParameter(DeviceState& s, std::uint8_t code, bool pidMode) {
    switch (code) {
        case 0x8E:
            return pidMode ? s.pidSetPoint : s.coolOnPoint;
        case 0x8F:
            return s.coolOffPoint;
        case 0x90:
            return s.heatOnPoint;
        case 0x91:
            return s.heatOffPoint;
        case 0x92:
            return s.innerFanMidPower;
        case 0x93:
            return s.innerFanFullPower;
        case 0x94:
            return s.outerFanLowPower;
        case 0x95:
            return s.outerFanHighPower;
        case 0x96:
            return s.outerFanLowTemp;
        case 0x97:
            return s.outerFanHighTemp;
        case 0x98:
            return s.emergencyOnPoint;
        case 0x99:
            return s.emergencyOffPoint;
        case 0x9C:
            return s.highTempAlarm;
        case 0x9D:
            return s.lowTempAlarm;
        case 0x9E:
            return s.overTempProtect;
        case 0x9F:
            return s.overVoltage;
        case 0xA0:
            return s.overVoltageRelease;
        case 0xA1:
            return s.underVoltage;
        case 0xA2:
            return s.underVoltageRelease;
        default:
            return s.overCurrent;  // 0xA3
    }
}

std::uint16_t ReadWordParameter(const DeviceState& s, std::uint8_t code, bool pidMode) {
    if (code == 0x9A) {
        return s.h2ExhaustWork;
    }
    if (code == 0x9B) {
        return s.h2ExhaustInterval;
    }
    return static_cast<std::uint16_t>(WordParameter(const_cast<DeviceState&>(s), code, pidMode));
}

void WriteWordParameter(DeviceState& s, std::uint8_t code, bool pidMode, std::uint16_t value) {
    if (code == 0x9A) {
        s.h2ExhaustWork = value;
    } else if (code == 0x9B) {
        s.h2ExhaustInterval = value;
    } else {
        WordParameter(s, code, pidMode) = static_cast<std::int16_t>(value);
    }
}

void FactoryParameters(DeviceState& s) {
    s.switchTime = 5;
    s.fanPoles = 2 | 2 << 2;
    s.paramFlags = DEFAULT_PARAM_FLAGS & PROTOCOL_FLAGS;
    s.returnAirOffset = 0;
    s.protectSensorOffset = 0;
    // Temperatures are hundredths of a degree, fan powers hundredths of a percent and the current
    // hundredths of an ampere: 1500 is 15.00 degrees, 9000 is 90 %, 2000 is 20 A.
    s.pidSetPoint = 1500;
    s.coolOnPoint = 2500;
    s.coolOffPoint = 1500;
    s.heatOnPoint = 500;
    s.heatOffPoint = 1500;
    s.innerFanMidPower = 5500;
    s.innerFanFullPower = 9000;
    s.outerFanLowPower = 5000;
    s.outerFanHighPower = 9000;
    s.outerFanLowTemp = 2500;
    s.outerFanHighTemp = 2900;
    s.emergencyOnPoint = 3500;
    s.emergencyOffPoint = 3200;
    s.h2ExhaustWork = 1441;
    s.h2ExhaustInterval = 5;
    s.highTempAlarm = 5500;
    s.lowTempAlarm = -2000;
    s.overTempProtect = 8000;
    s.overVoltage = 5800;
    s.overVoltageRelease = 5600;
    s.underVoltage = 3900;
    s.underVoltageRelease = 4300;
    s.overCurrent = 2000;
}

// Text as wide as the field is stored without a terminator and longer text is cut, so readers go
// by the field size and not by a NUL.
template <std::size_t N>
void StoreField(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The decoder keeps at most `keep` characters up to the first NUL.
template <std::size_t N, std::size_t M>
void RecordText(char (&dest)[N], const char (&source)[M], std::size_t keep) {
    std::memset(dest, 0, N);
    for (std::size_t i = 0; i < keep && i < M && source[i] != '\0'; ++i) {
        dest[i] = source[i];
    }
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

CSimulatedUnit::CSimulatedUnit(std::string resetCode) : resetCode_(std::move(resetCode)) {
    FactoryParameters(record_);
    SetIdentity(
        SimIdentity{"TEC-SIM", 0x0103, "Calyx Bench Unit", "TECCTRL", 0x0200, "SIM-0000000001"});
    UpdateAlarms(ControlTemp());
    UpdateRecord();
}

void CSimulatedUnit::SetIdentity(const SimIdentity& identity) {
    StoreField(deviceName_, identity.deviceName);
    StoreField(manufacturer_, identity.manufacturerName);
    StoreField(softwareName_, identity.softwareName);
    StoreField(serial_, identity.serialNumber);
    record_.softwareVersion = identity.softwareVersion;
    record_.hardwareVersion = identity.hardwareVersion;
    UpdateRecord();
}

SimIdentity CSimulatedUnit::Identity() const {
    return SimIdentity{FieldText(deviceName_),   record_.softwareVersion, FieldText(manufacturer_),
                       FieldText(softwareName_), record_.hardwareVersion, FieldText(serial_)};
}

void CSimulatedUnit::SetTemperatures(std::int16_t returnAir, std::int16_t hotSide) {
    returnAir_ = returnAir / 100.0;
    hotSide_ = hotSide / 100.0;
    UpdateAlarms(ControlTemp());
    UpdateRecord();
}

// busOnly_ ends the extra listening at address 1 in CheckRequest, which would make several units
// on one line answer the same request.
void CSimulatedUnit::SetBusAddress(std::uint8_t address) {
    deviceNumber_ = address;
    busOnly_ = true;
}

// Puts back the parameters, address 1 and the simulated temperature, and empties the integral
// built up under the old settings. Identity, power state and the model's temperatures stay.
void CSimulatedUnit::RestoreFactorySettings() {
    FactoryParameters(record_);
    deviceNumber_ = 1;
    simulatedTemperature_ = 0;
    integral_ = 0.0;
    ++factoryResets_;
    UpdateRecord();
}

// --- Protocol -----------------------------------------------------------------------

std::string_view CSimulatedUnit::HandleRequest(std::string_view request) {
    Parsed parsed{};
    std::uint8_t rtn = CheckRequest(request, parsed);
    if (rtn == SILENT) {
        return {};
    }
    // Room for the 13 header characters is left open: Dispatch appends INFO behind it and
    // FinishAnswer fills it in, once RTN and the INFO length are known.
    answerLength_ = 13;
    if (rtn == RTN_NORMAL) {
        rtn = Dispatch(parsed);
    }
    // The view points into the unit's own buffer, so it holds until the next request is answered.
    return FinishAnswer(rtn);
}

// Sorts requests into those met with silence and those answered with an error. The size test comes
// first, because the fixed offsets read below rely on it. A frame for another address or device
// type gets no answer. After that the order decides which error is reported: a wrong version hides
// a bad checksum, and a bad checksum hides a bad length.
std::uint8_t CSimulatedUnit::CheckRequest(std::string_view request, Parsed& parsed) const {
    const std::size_t count = request.size();
    if (count < FRAME_MIN || count > SIM_FRAME_MAX || request.front() != SOI ||
        request.back() != EOI) {
        return SILENT;
    }
    const char* frame = request.data();
    parsed.address = HexByte(frame + 3);
    // The tool always speaks to address 1; a renumbered unit still listens there too,
    // unless it shares the line with others.
    if (parsed.address != deviceNumber_ && (busOnly_ || parsed.address != 1)) {
        return SILENT;
    }
    if (HexByte(frame + 5) != DEVICE_TYPE) {
        return SILENT;
    }
    parsed.cid2 = HexByte(frame + 7);
    parsed.info = frame + 13;
    parsed.infoLength = static_cast<std::uint16_t>(count - FRAME_MIN);
    if (HexByte(frame + 1) != VERSION) {
        return RTN_VERSION_ERROR;
    }
    // CHKSUM covers the text between SOI and its own four digits, so SOI, the digits and EOI come
    // off; a frame of 24 characters sums 18.
    const auto summed = static_cast<std::uint16_t>(count - 6);
    if (static_cast<std::uint16_t>(FrameChecksum(summed, frame + 1)) !=
        HexWord(frame + count - 5)) {
        return RTN_CHECKSUM_ERROR;
    }
    const std::uint16_t length = HexWord(frame + 9);
    // The length sits in the low 12 bits. Rebuilding the word from them and comparing the whole
    // checks the top four bits as well.
    if (LengthField(length & 0x0FFF) != length || (length & 0x0FFF) != parsed.infoLength) {
        return RTN_LENGTH_ERROR;
    }
    return RTN_NORMAL;
}

// The Put methods append to the answer, so their order in a case is the layout on the line. An
// error returned here makes FinishAnswer cut INFO off again.
std::uint8_t CSimulatedUnit::Dispatch(const Parsed& request) {
    switch (request.cid2) {
        case 0x42:
            PutAnalogValues();
            return RTN_NORMAL;
        case 0x43:
            PutSwitchStates();
            return RTN_NORMAL;
        case 0x44:
            PutAlarmStates();
            return RTN_NORMAL;
        case 0x47:
            PutParameters();
            return RTN_NORMAL;
        case 0x4F:
        case 0x50:
        case 0x51:
            PutText(deviceName_, sizeof deviceName_);
            PutWord(record_.softwareVersion);
            PutText(manufacturer_, sizeof manufacturer_);
            return RTN_NORMAL;
        case 0x81:
            PutText(softwareName_, sizeof softwareName_);
            PutWord(record_.hardwareVersion);
            PutText(serial_, sizeof serial_);
            return RTN_NORMAL;
        case 0x45:
            return RemoteControl(request);
        case 0x49:
            return SetParameter(request);
        case 0x82:
            return FactoryReset(request);
        case 0x83:
            return SetSerialNumber(request);
        default:
            return RTN_INVALID_CID2;
    }
}

std::uint8_t CSimulatedUnit::RemoteControl(const Parsed& request) {
    if (request.infoLength != 2) {
        return RTN_FORMAT_ERROR;
    }
    switch (HexByte(request.info)) {
        case 0x10:
            // Switching on a running unit changes nothing; from off it starts the 5-second
            // self-test, during which RunController holds the drive at zero.
            if (!poweredOn_) {
                poweredOn_ = true;
                selfTestSeconds_ = SELF_TEST_SECONDS;
            }
            break;
        case 0x1F:
            poweredOn_ = false;
            simulationActive_ = false;
            simulationSeconds_ = 0.0;
            selfTestSeconds_ = 0.0;
            break;
        case 0xA0:
            simulationActive_ = true;
            simulationSeconds_ = simulationDuration_;
            break;
        case 0xAF:
            simulationActive_ = false;
            simulationSeconds_ = 0.0;
            break;
        default:
            return RTN_INVALID_DATA;
    }
    UpdateAlarms(ControlTemp());
    UpdateRecord();
    return RTN_NORMAL;
}

std::uint8_t CSimulatedUnit::SetParameter(const Parsed& request) {
    // Two hex digits of code and four of value. Byte-sized parameters travel in the upper half of
    // the value, so 800500 sets the switch time to 5.
    if (request.infoLength != 6) {
        return RTN_FORMAT_ERROR;
    }
    const std::uint8_t code = HexByte(request.info);
    const std::uint16_t value = HexWord(request.info + 2);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    DeviceState& s = record_;
    if (code == 0x80) {
        s.switchTime = high;
    } else if (code == 0x81 || code == 0x82) {
        if (high < 1 || high > 3) {
            return RTN_INVALID_DATA;
        }
        const int shift = code == 0x81 ? 0 : 2;
        // Replaces one 2-bit value and keeps the other: setting code 0x82 to 3 turns 10 (binary
        // 1010) into 14 (binary 1110).
        s.fanPoles =
            static_cast<std::uint16_t>((s.fanPoles & ~(3u << shift)) | unsigned{high} << shift);
    } else if (code >= 0x83 && code <= 0x8B) {
        const std::uint16_t flag = FLAG_OF_CODE[code - 0x83];
        // Zero means on, as in the switch bytes, so it sets the flag and any other byte clears it.
        s.paramFlags =
            static_cast<std::uint16_t>(high == 0 ? s.paramFlags | flag : s.paramFlags & ~flag);
    } else if (code == 0x8C || code == 0x8D) {
        // A signed byte in tenths of a degree, stored in hundredths: 0xF6 is -10 tenths and is
        // stored as -100.
        const auto tenths = static_cast<std::int8_t>(high);
        (code == 0x8C ? s.returnAirOffset : s.protectSensorOffset) =
            static_cast<std::int16_t>(tenths * 10);
    } else if (code >= 0x8E && code <= 0xA3) {
        // PID mode at this moment decides where 0x8E goes, so a client that changes both the mode
        // and the set point must send the mode first.
        WriteWordParameter(s, code, (s.paramFlags & PF_PID_MODE) != 0, value);
    } else if (code == 0xF9) {
        if (high == 0) {
            return RTN_INVALID_DATA;
        }
        // FinishAnswer reads this number, so the answer to the renumbering request already carries
        // the new address.
        deviceNumber_ = high;
    } else if (code == 0xFA) {
        simulatedTemperature_ = static_cast<std::int16_t>(value);
    } else {
        return RTN_INVALID_DATA;
    }
    UpdateAlarms(ControlTemp());
    UpdateRecord();
    return RTN_NORMAL;
}

std::uint8_t CSimulatedUnit::FactoryReset(const Parsed& request) {
    // The tool may send one character more than the text (a NUL or a leftover).
    const std::size_t codeLength = resetCode_.size();
    // An empty code refuses every reset. Otherwise the length test keeps memcmp inside the
    // received INFO; with a 10-character code, 10 or 11 characters pass and the eleventh is not
    // compared.
    const bool lengthFits =
        request.infoLength == codeLength || request.infoLength == codeLength + 1;
    if (codeLength == 0 || !lengthFits ||
        std::memcmp(request.info, resetCode_.data(), codeLength) != 0) {
        return RTN_INVALID_DATA;
    }
    RestoreFactorySettings();
    return RTN_NORMAL;
}

std::uint8_t CSimulatedUnit::SetSerialNumber(const Parsed& request) {
    if (request.infoLength != sizeof serial_) {
        return RTN_FORMAT_ERROR;
    }
    std::memcpy(serial_, request.info, sizeof serial_);
    UpdateRecord();
    return RTN_NORMAL;
}

void CSimulatedUnit::PutByte(std::uint8_t value) {
    PutHexByte(value, answer_ + answerLength_);
    answerLength_ += 2;
}

void CSimulatedUnit::PutWord(std::uint16_t value) {
    PutHexWord(value, answer_ + answerLength_);
    answerLength_ += 4;
}

void CSimulatedUnit::PutText(const char* text, std::size_t length) {
    std::memcpy(answer_ + answerLength_, text, length);
    answerLength_ += length;
}

void CSimulatedUnit::PutAnalogValues() {
    // Reads the record and not the model, so two requests without a Tick between them report the
    // same noise.
    const DeviceState& s = record_;
    answer_[answerLength_++] = '0';
    PutWord(static_cast<std::uint16_t>(s.supplyVoltage));
    PutWord(static_cast<std::uint16_t>(s.tecCurrent));
    PutWord(static_cast<std::uint16_t>(s.returnAirTemp));
    PutWord(static_cast<std::uint16_t>(s.hotSideTemp));
    answer_[answerLength_++] = '0';
    PutWord(s.innerFanSpeed);
    PutWord(s.outerFanSpeed);
    PutWord(static_cast<std::uint16_t>(s.tecPercent));
    PutWord(static_cast<std::uint16_t>(s.actualTemp));
    PutWord(s.simulationRemaining);
}

void CSimulatedUnit::PutSwitchStates() {
    const std::uint16_t st = record_.statusBits;
    // Positive drive cools and negative drive heats: 00 is cooling, 01 off, 02 heating.
    const std::uint8_t tec = (st & ST_TEC) == 0 ? 0x01 : drive_ < 0.0 ? 0x02 : 0x00;
    answer_[answerLength_++] = '0';
    PutByte(OnByte(poweredOn_));
    PutByte(OnByte((st & ST_INNER_FAN) != 0));
    PutByte(OnByte((st & ST_OUTER_FAN) != 0));
    PutByte(OnByte(h2Mode_ && poweredOn_));     // exhaust fan in hydrogen mode
    PutByte(OnByte(emergency_ && poweredOn_));  // exhaust fan as emergency ventilation
    PutByte(tec);
    PutByte(OnByte(SelfTestRunning()));
    // The last two bytes turn the sense round: here 01 means on.
    PutByte(h2Mode_ ? 0x01 : 0x00);
    PutByte(simulationActive_ ? 0x01 : 0x00);
}

void CSimulatedUnit::PutAlarmStates() {
    answer_[answerLength_++] = '0';
    PutByte(alarmVoltage_);
    PutByte(alarmCurrent_);
    PutByte(alarmTemp_);
    PutByte(alarmSoft_);
    answer_[answerLength_++] = '0';
    PutByte(alarmInnerFan_);
    PutByte(alarmOuterFan_);
    PutByte(alarmTec_);
    PutByte(alarmReturnSensor_);
    PutByte(alarmProtectSensor_);
    PutByte(alarmHard_);
}

void CSimulatedUnit::PutParameters() {
    // The order follows the codes SetParameter accepts, 0x80 to 0xA3, so a new parameter must go
    // in at the matching place. That makes 14 bytes and 22 words: 28 + 88 = 116 characters.
    const DeviceState& s = record_;
    const bool pidMode = (s.paramFlags & PF_PID_MODE) != 0;
    PutByte(static_cast<std::uint8_t>(s.switchTime));
    PutByte(static_cast<std::uint8_t>(s.fanPoles & 3));
    PutByte(static_cast<std::uint8_t>((s.fanPoles >> 2) & 3));
    for (const std::uint16_t flag : FLAG_OF_CODE) {
        PutByte(OnByte((s.paramFlags & flag) != 0));
    }
    PutByte(static_cast<std::uint8_t>(static_cast<std::int8_t>(s.returnAirOffset / 10)));
    PutByte(static_cast<std::uint8_t>(static_cast<std::int8_t>(s.protectSensorOffset / 10)));
    for (unsigned code = 0x8E; code <= 0xA3; ++code) {
        PutWord(ReadWordParameter(s, static_cast<std::uint8_t>(code), pidMode));
    }
}

std::string_view CSimulatedUnit::FinishAnswer(std::uint8_t rtn) {
    if (rtn != RTN_NORMAL) {
        answerLength_ = 13;  // error answers carry no INFO
    }
    // With the 38 characters of analog values answerLength_ stands at 51: LENGTH says 38, CHKSUM
    // sums the 50 characters after SOI and the frame ends up 56 long.
    const auto info = static_cast<std::uint16_t>(answerLength_ - 13);
    answer_[0] = SOI;
    PutHexByte(VERSION, answer_ + 1);
    PutHexByte(deviceNumber_, answer_ + 3);
    PutHexByte(DEVICE_TYPE, answer_ + 5);
    PutHexByte(rtn, answer_ + 7);
    PutHexWord(LengthField(info), answer_ + 9);
    const auto summed = static_cast<std::uint16_t>(answerLength_ - 1);
    PutHexWord(static_cast<std::uint16_t>(FrameChecksum(summed, answer_ + 1)),
               answer_ + answerLength_);
    answer_[answerLength_ + 4] = EOI;
    return {answer_, answerLength_ + 5};
}

// --- Thermal model --------------------------------------------------------------------

void CSimulatedUnit::Tick(double seconds) {
    // Long intervals are cut up, so 1.2 seconds run as 0.5, 0.5 and 0.2. The air temperature moves
    // by rate times time, which needs short steps.
    while (seconds > 0.0) {
        const double step = std::min(seconds, 0.5);
        Step(step);
        seconds -= step;
    }
    // Noise is drawn once per Tick and goes into the reported values alone; controller and alarms
    // work with noise-free ones.
    sensorNoise_ = Noise(0.03);
    supplyNoise_ = Noise(0.05);
    UpdateRecord();
}

double CSimulatedUnit::ControlTemp() const {
    // A running simulation beats a sensor fault. A faulty sensor reads as -40 degrees, so with the
    // factory limits the controller then stops cooling and heats if allowed to.
    if (simulationActive_) {
        return simulatedTemperature_ / 100.0;
    }
    if (environment_.returnSensorFault) {
        return SENSOR_FAULT_READING;
    }
    return returnAir_ + record_.returnAirOffset / 100.0;
}

double CSimulatedUnit::Noise(double amplitude) {
    // A linear congruential generator, repeatable from its starting state. The low 8 bits are
    // dropped and the rest is scaled to plus or minus amplitude; a shifted state of 8388608 gives
    // 0.
    noiseState_ = noiseState_ * 1664525u + 1013904223u;
    return ((noiseState_ >> 8) / 16777216.0 * 2.0 - 1.0) * amplitude;
}

void CSimulatedUnit::Step(double seconds) {
    if (simulationActive_) {
        simulationSeconds_ -= seconds;
        if (simulationSeconds_ <= 0.0) {
            simulationSeconds_ = 0.0;
            simulationActive_ = false;
        }
    }
    selfTestSeconds_ = std::max(0.0, selfTestSeconds_ - seconds);
    minutes_ += seconds / 60.0;
    const std::uint16_t work = record_.h2ExhaustWork;
    const std::uint16_t interval = record_.h2ExhaustInterval;
    // Hydrogen mode fills the end of each cycle: with 1441 and 5 it is on from minute 1436 to
    // 1441. An interval of 0 switches it off, and work > interval keeps a zero divisor from fmod.
    h2Mode_ = work > interval && interval > 0 && std::fmod(minutes_, work) >= work - interval;

    const double controlTemp = ControlTemp();
    // Order matters: the controller sets the drive, the fans follow the drive, and the
    // temperatures depend on both. Alarms come last, so a protection that trips here cuts the
    // drive in the next step.
    RunController(seconds, controlTemp);
    RunFans(seconds, controlTemp);
    RunThermal(seconds);
    UpdateAlarms(controlTemp);
}

void CSimulatedUnit::RunController(double seconds, double controlTemp) {
    const DeviceState& s = record_;
    const bool mayCool = (s.paramFlags & PF_COOLING) != 0;
    const bool mayHeat = (s.paramFlags & PF_HEATING) != 0;
    if (!poweredOn_ || SelfTestRunning()) {
        // Clearing the latches and the integral makes the unit start from rest after power-on and
        // self-test, without drive left over from before.
        drive_ = 0.0;
        cooling_ = heating_ = false;
        integral_ = 0.0;
        return;
    }
    if ((s.paramFlags & PF_PID_MODE) != 0) {
        const double error = controlTemp - s.pidSetPoint / 100.0;
        // Positive error means too warm. At 17 degrees with a set point of 15 the proportional
        // part gives 0.8 and the integral grows by 0.008 a second. Its clamp limits what a long
        // error can build up.
        integral_ = std::clamp(integral_ + error * seconds * 0.004, -1.0, 1.0);
        drive_ = std::clamp(0.4 * error + integral_, mayHeat ? -1.0 : 0.0, mayCool ? 1.0 : 0.0);
    } else {
        // Between the two points the last decision stands: with the factory limits cooling starts
        // at 25.00 degrees and runs on until 15.00, while heating starts at 5.00 and ends at
        // 15.00.
        if (controlTemp >= s.coolOnPoint / 100.0) {
            cooling_ = true;
        } else if (controlTemp <= s.coolOffPoint / 100.0) {
            cooling_ = false;
        }
        if (controlTemp <= s.heatOnPoint / 100.0) {
            heating_ = true;
        } else if (controlTemp >= s.heatOffPoint / 100.0) {
            heating_ = false;
        }
        cooling_ = cooling_ && mayCool;
        heating_ = heating_ && mayHeat && !cooling_;
        drive_ = cooling_ ? 1.0 : heating_ ? -1.0 : 0.0;
    }
    // These flags date from the last UpdateAlarms. The cut leaves the cooling and heating latches
    // alone, so the drive can come back once the protection releases.
    const bool protecting = softOvertemp_ || hardOvertemp_ || overVoltage_ || underVoltage_;
    if (protecting || environment_.tecFault) {
        drive_ = 0.0;
    }
    // The driver limits the current to the over-current setting.
    const double limit = std::max(0.0, s.overCurrent / 100.0) / TEC_MAX_CURRENT;
    overCurrent_ = std::abs(drive_) > limit && limit < 1.0;
    drive_ = std::clamp(drive_, -limit, limit);
}

void CSimulatedUnit::RunFans(double seconds, double controlTemp) {
    const DeviceState& s = record_;
    if (controlTemp >= s.emergencyOnPoint / 100.0) {
        emergency_ = true;
    } else if (controlTemp <= s.emergencyOffPoint / 100.0) {
        emergency_ = false;
    }
    if (!poweredOn_) {
        emergency_ = false;
        innerPower_ = outerPower_ = 0.0;
    } else {
        const bool busy = std::abs(drive_) > 0.5 || emergency_;
        innerPower_ = busy ? s.innerFanFullPower : s.innerFanMidPower;
        if (emergency_) {
            outerPower_ = s.outerFanHighPower;
        } else if (drive_ == 0.0) {
            outerPower_ = 0.0;
        } else {
            const double low = s.outerFanLowTemp / 100.0;
            const double high = s.outerFanHighTemp / 100.0;
            // The power rises in a straight line: at 27.00 degrees, halfway from 25.00 to 29.00,
            // settings of 5000 and 9000 give 7000. If high is not above low, t is 1, which avoids
            // dividing by zero.
            const double t =
                high > low ? std::clamp((controlTemp - low) / (high - low), 0.0, 1.0) : 1.0;
            outerPower_ = s.outerFanLowPower + t * (s.outerFanHighPower - s.outerFanLowPower);
        }
    }
    innerPower_ = std::clamp(innerPower_, 0.0, 10000.0);
    outerPower_ = std::clamp(outerPower_, 0.0, 10000.0);
    const double innerTarget =
        environment_.innerFanFault ? 0.0 : INNER_FAN_MAX_RPM * innerPower_ / 10000.0;
    const double outerTarget =
        environment_.outerFanFault ? 0.0 : OUTER_FAN_MAX_RPM * outerPower_ / 10000.0;
    // Exponential lag: a half-second step covers about 28 % of the gap, and however long the step,
    // the speed cannot overshoot its target.
    const double follow = 1.0 - std::exp(-seconds / FAN_LAG_SECONDS);
    innerRpm_ += (innerTarget - innerRpm_) * follow;
    outerRpm_ += (outerTarget - outerRpm_) * follow;
}

void CSimulatedUnit::RunThermal(double seconds) {
    const double ambient = environment_.ambientTemp / 100.0;
    const double airFlow = innerRpm_ / INNER_FAN_MAX_RPM;
    const double outerFlow = outerRpm_ / OUTER_FAN_MAX_RPM;
    // Heat the cold side can move depends on air flow on both sides.
    const double capacity =
        drive_ * COOLING_PER_MINUTE / 60.0 * (0.3 + 0.7 * airFlow) * (0.5 + 0.5 * outerFlow);
    // Degrees per second. Full drive with both fans at full speed removes 3.5 degrees a minute;
    // with both stopped about 0.53 remain. Heating makes capacity negative, so subtracting it
    // warms the air.
    double change =
        (ambient - returnAir_) / LEAK_SECONDS + environment_.heatLoad / 100.0 / 60.0 - capacity;
    if (emergency_ && ambient < returnAir_) {
        change += (ambient - returnAir_) / VENT_SECONDS;
    }
    returnAir_ += change * seconds;

    // At full cooling the hot side settles 25.6 degrees above ambient with the outer fan stopped
    // and 12.8 with it at full speed; full heating draws it 8 degrees below.
    const double rise = drive_ >= 0.0 ? drive_ * HOT_SIDE_RISE * (1.6 - 0.8 * outerFlow)
                                      : drive_ * HOT_SIDE_RISE * 0.5;
    const double hotTarget = ambient + rise;
    hotSide_ += (hotTarget - hotSide_) * (1.0 - std::exp(-seconds / HOT_SIDE_SECONDS));
}

void CSimulatedUnit::UpdateAlarms(double controlTemp) {
    const DeviceState& s = record_;
    const std::uint16_t flags = s.paramFlags;
    const double hot = environment_.protectSensorFault ? SENSOR_FAULT_READING
                                                       : hotSide_ + s.protectSensorOffset / 100.0;
    const double protect = s.overTempProtect / 100.0;
    // With the factory limit this latch sets at 80.00 degrees and holds until the reading drops
    // below 75.00; clearing the flag releases it at once. The hard limit below ignores the flag.
    if ((flags & PF_THERMAL_PROTECT) != 0 && hot >= protect) {
        softOvertemp_ = true;
    } else if ((flags & PF_THERMAL_PROTECT) == 0 || hot < protect - OVERTEMP_RELEASE) {
        softOvertemp_ = false;
    }
    if (hot >= HARD_OVERTEMP) {
        hardOvertemp_ = true;
    } else if (hot < HARD_OVERTEMP - OVERTEMP_RELEASE) {
        hardOvertemp_ = false;
    }
    const std::int16_t volts = environment_.supplyVoltage;
    if (volts >= s.overVoltage) {
        overVoltage_ = true;
    } else if (volts <= s.overVoltageRelease) {
        overVoltage_ = false;
    }
    if (volts <= s.underVoltage) {
        underVoltage_ = true;
    } else if (volts >= s.underVoltageRelease) {
        underVoltage_ = false;
    }

    alarmVoltage_ = underVoltage_ ? 0x01 : overVoltage_ ? 0x02 : 0x00;
    alarmCurrent_ = overCurrent_ ? 0x02 : 0x00;
    const bool high = (flags & PF_HIGH_TEMP_ALARM) != 0 && controlTemp >= s.highTempAlarm / 100.0;
    const bool low = (flags & PF_LOW_TEMP_ALARM) != 0 && controlTemp <= s.lowTempAlarm / 100.0;
    alarmTemp_ = high ? 0x02 : low ? 0x01 : 0x00;
    alarmSoft_ = softOvertemp_ ? 0x02 : 0x00;
    const bool innerStalled = poweredOn_ && environment_.innerFanFault;
    const bool outerStalled = poweredOn_ && environment_.outerFanFault;
    alarmInnerFan_ = innerStalled && (flags & PF_INNER_FAN_ALARM) != 0 ? 0x01 : 0x00;
    alarmOuterFan_ = outerStalled && (flags & PF_OUTER_FAN_ALARM) != 0 ? 0x01 : 0x00;
    alarmTec_ = environment_.tecFault && (flags & PF_TEC_ALARM) != 0 ? 0x01 : 0x00;
    alarmReturnSensor_ = environment_.returnSensorFault ? 0x01 : 0x00;
    alarmProtectSensor_ = environment_.protectSensorFault ? 0x01 : 0x00;
    alarmHard_ = hardOvertemp_ ? 0x02 : 0x00;
}

void CSimulatedUnit::UpdateRecord() {
    DeviceState& s = record_;
    const double measured = environment_.returnSensorFault
                                ? SENSOR_FAULT_READING
                                : returnAir_ + sensorNoise_ + s.returnAirOffset / 100.0;
    const double hot = environment_.protectSensorFault ? SENSOR_FAULT_READING
                                                       : hotSide_ + s.protectSensorOffset / 100.0;
    s.supplyVoltage =
        static_cast<std::int16_t>(environment_.supplyVoltage + std::lround(supplyNoise_ * 100.0));
    s.tecCurrent =
        static_cast<std::int16_t>(std::lround(std::abs(drive_) * TEC_MAX_CURRENT * 100.0));
    // A simulation replaces the return-air reading, while actualTemp below goes on showing what
    // the sensor measures.
    s.returnAirTemp = simulationActive_ ? simulatedTemperature_ : Centi(measured);
    s.hotSideTemp = Centi(hot);
    s.innerFanSpeed = static_cast<std::uint16_t>(std::lround(innerRpm_));
    s.outerFanSpeed = static_cast<std::uint16_t>(std::lround(outerRpm_));
    // The unit reports cooling as negative drive and heating as positive.
    s.tecPercent = static_cast<std::int16_t>(std::lround(-drive_ * 1000.0));
    s.actualTemp = Centi(measured);
    // Rounded up, so the last fraction of a second still reads as 1 and not as finished.
    s.simulationRemaining = static_cast<std::uint16_t>(std::ceil(simulationSeconds_));
    s.simulationActive = simulationActive_ ? 1 : 0;

    std::uint16_t st = 0;
    // The outer fan shows as on once it turns, the inner fan as soon as it is given power, so a
    // stalled inner fan still reads as on.
    if (poweredOn_ && outerRpm_ >= 1.0 && outerPower_ > 0.0) st |= ST_OUTER_FAN;
    if (poweredOn_ && innerPower_ > 0.0) st |= ST_INNER_FAN;
    if (drive_ != 0.0) st |= ST_TEC;
    if (h2Mode_) st |= ST_H2_MODE;
    if (poweredOn_ && (h2Mode_ || emergency_)) st |= ST_H2_FAN;
    if (!poweredOn_) st |= ST_SYSTEM_OFF;
    if (SelfTestRunning()) st |= ST_SELF_TEST;
    s.statusBits = st;

    std::uint16_t al = 0;
    if (alarmTemp_ == 0x02) al |= AL_HIGH_TEMP;
    if (alarmTemp_ == 0x01) al |= AL_LOW_TEMP;
    if (alarmSoft_ != 0) al |= AL_SOFT_OVERTEMP;
    if (alarmHard_ != 0) al |= AL_HARD_OVERTEMP;
    if (alarmVoltage_ == 0x02) al |= AL_OVER_VOLTAGE;
    if (alarmVoltage_ == 0x01) al |= AL_UNDER_VOLTAGE;
    if (alarmCurrent_ != 0) al |= AL_OVER_CURRENT;
    if (alarmOuterFan_ != 0) al |= AL_OUTER_FAN_FAULT;
    if (alarmInnerFan_ != 0) al |= AL_INNER_FAN_FAULT;
    if (alarmTec_ != 0) al |= AL_TEC_FAULT;
    if (alarmReturnSensor_ != 0) al |= AL_RETURN_SENSOR_FAULT;
    if (alarmProtectSensor_ != 0) al |= AL_PROTECT_SENSOR_FAULT;
    s.alarmBits = al;

    RecordText(s.deviceName, deviceName_, 9);
    RecordText(s.manufacturerName, manufacturer_, 19);
    RecordText(s.softwareName, softwareName_, 9);
    RecordText(s.serialNumber, serial_, 19);
}
