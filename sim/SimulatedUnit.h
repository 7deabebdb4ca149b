#pragma once
// A simulated TEC unit: the protocol state machine of the device side and a small thermal
// model. No I/O: HandleRequest takes one request frame and returns the answer frame,
// Tick advances the model. CPtyHost puts it on a pseudo-terminal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/DeviceState.h"

// Conditions outside the unit. Temperatures in 0.01 degC, voltage in 0.01 V.
struct SimEnvironment {
    std::int16_t ambientTemp = 3000;
    std::int16_t supplyVoltage = 4800;
    std::int16_t heatLoad = 60;  // heat of the equipment in the cabinet, 0.01 degC per minute
    bool innerFanFault = false;
    bool outerFanFault = false;
    bool tecFault = false;
    bool returnSensorFault = false;
    bool protectSensorFault = false;
};

// Identity as the unit holds it; texts longer than their wire field are cut.
struct SimIdentity {
    std::string deviceName;         // 10 characters on the wire
    std::uint16_t softwareVersion;  // high byte major, low byte minor
    std::string manufacturerName;   // 20 characters on the wire
    std::string softwareName;       // 10 characters on the wire
    std::uint16_t hardwareVersion;
    std::string serialNumber;  // 20 bytes on the wire
};

// Return codes of the device side.
enum : std::uint8_t {
    RTN_NORMAL = 0x00,
    RTN_VERSION_ERROR = 0x01,
    RTN_CHECKSUM_ERROR = 0x02,
    RTN_LENGTH_ERROR = 0x03,
    RTN_INVALID_CID2 = 0x04,
    RTN_FORMAT_ERROR = 0x05,
    RTN_INVALID_DATA = 0x06,
};

inline constexpr std::size_t SIM_FRAME_MAX = 256;
inline constexpr std::uint16_t SIM_DEFAULT_SIMULATION_SECONDS = 300;

class CSimulatedUnit {
public:
    // resetCode: the authorisation text that 0x82 must carry; empty refuses every reset.
    explicit CSimulatedUnit(std::string resetCode = {});

    // One request frame from "~" to the carriage return. Returns the answer frame, valid
    // until the next call, or an empty view when the unit stays silent (not addressed,
    // not a frame of this device type).
    std::string_view HandleRequest(std::string_view request);

    // Advances the thermal model and the timers by the given seconds of unit time.
    void Tick(double seconds);

    // Everything as the tool should know it after a full poll, with the field names of
    // DeviceState: measurements, statusBits, alarmBits, simulationActive, identity texts
    // (9 and 19 characters), and the parameter block as the unit holds it (both
    // pidSetPoint and coolOnPoint; paramFlags only with the protocol's flag bits).
    const DeviceState& Record() const { return record_; }

    SimEnvironment& Environment() { return environment_; }
    const SimEnvironment& Environment() const { return environment_; }
    void SetIdentity(const SimIdentity& identity);
    SimIdentity Identity() const;
    // The 20 raw bytes that 0x83 stored and 0x81 reports.
    std::string SerialBytes() const { return std::string(serial_, sizeof serial_); }

    std::uint8_t DeviceNumber() const { return deviceNumber_; }
    // One of several units on a bus: it answers its own address only, not address 1 too.
    void SetBusAddress(std::uint8_t address);
    std::int16_t SimulatedTemperature() const { return simulatedTemperature_; }
    bool PoweredOn() const { return poweredOn_; }
    bool SimulationActive() const { return simulationActive_; }
    bool SelfTestRunning() const { return selfTestSeconds_ > 0.0; }
    std::uint32_t FactoryResets() const { return factoryResets_; }
    void SetSimulationDuration(std::uint16_t seconds) { simulationDuration_ = seconds; }
    // Sets the true return-air and hot-side temperatures (0.01 degC) of the model.
    void SetTemperatures(std::int16_t returnAir, std::int16_t hotSide);
    // Restores the factory parameters, device number 1 and the simulated temperature.
    void RestoreFactorySettings();

private:
    struct Parsed {
        std::uint8_t address;
        std::uint8_t cid2;
        const char* info;
        std::uint16_t infoLength;
    };

    std::uint8_t CheckRequest(std::string_view request, Parsed& parsed) const;
    std::uint8_t Dispatch(const Parsed& request);
    std::uint8_t RemoteControl(const Parsed& request);
    std::uint8_t SetParameter(const Parsed& request);
    std::uint8_t FactoryReset(const Parsed& request);
    std::uint8_t SetSerialNumber(const Parsed& request);

    void PutAnalogValues();
    void PutSwitchStates();
    void PutAlarmStates();
    void PutParameters();
    void PutText(const char* text, std::size_t length);
    void PutByte(std::uint8_t value);
    void PutWord(std::uint16_t value);
    std::string_view FinishAnswer(std::uint8_t rtn);

    void Step(double seconds);
    void RunController(double seconds, double controlTemp);
    void RunFans(double seconds, double controlTemp);
    void RunThermal(double seconds);
    void UpdateAlarms(double controlTemp);
    void UpdateRecord();
    double ControlTemp() const;
    double Noise(double amplitude);

    std::string resetCode_;
    SimEnvironment environment_;
    DeviceState record_{};

    char deviceName_[10]{};
    char manufacturer_[20]{};
    char softwareName_[10]{};
    char serial_[20]{};

    std::uint8_t deviceNumber_ = 1;
    bool busOnly_ = false;
    std::int16_t simulatedTemperature_ = 0;
    bool poweredOn_ = true;
    bool simulationActive_ = false;
    double simulationSeconds_ = 0.0;
    std::uint16_t simulationDuration_ = SIM_DEFAULT_SIMULATION_SECONDS;
    double selfTestSeconds_ = 0.0;
    std::uint32_t factoryResets_ = 0;

    // Model state, degC and fractions.
    double returnAir_ = 27.0;
    double hotSide_ = 31.0;
    double drive_ = 0.0;  // TEC drive, -1 (heating) .. +1 (cooling)
    double integral_ = 0.0;
    double innerRpm_ = 0.0;
    double outerRpm_ = 0.0;
    double innerPower_ = 0.0;  // 0.01 %
    double outerPower_ = 0.0;
    double minutes_ = 0.0;  // running time for the hydrogen-exhaust cycle
    bool cooling_ = false;
    bool heating_ = false;
    bool emergency_ = false;
    bool softOvertemp_ = false;
    bool hardOvertemp_ = false;
    bool overVoltage_ = false;
    bool underVoltage_ = false;
    bool overCurrent_ = false;
    bool h2Mode_ = false;
    std::uint32_t noiseState_ = 0x2545F491u;
    double sensorNoise_ = 0.0;  // degC, drawn once per tick
    double supplyNoise_ = 0.0;  // V

    // Alarm bytes as the 0x44 answer carries them.
    std::uint8_t alarmVoltage_ = 0, alarmCurrent_ = 0, alarmTemp_ = 0, alarmSoft_ = 0;
    std::uint8_t alarmInnerFan_ = 0, alarmOuterFan_ = 0, alarmTec_ = 0;
    std::uint8_t alarmReturnSensor_ = 0, alarmProtectSensor_ = 0, alarmHard_ = 0;

    char answer_[SIM_FRAME_MAX]{};
    std::size_t answerLength_ = 0;
};
