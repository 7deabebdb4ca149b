#pragma once
// calyx-cli's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/ControlCommands.h"
#include "cli/ParameterPlan.h"

// One unit of `export`: its label, its port as --port takes it, its bus address.
struct ExportUnit {
    std::string name;
    std::string port;
    std::uint8_t address = 0;  // 0: the --address of the command line
};

struct CliOptions {
    std::string configFile = "Config.ini";
    bool configGiven = false;         // --config named the file: it must exist
    std::optional<std::string> port;  // "COMn" or a device path
    std::optional<std::uint32_t> baudRate;
    std::optional<std::uint8_t> parity;    // 0 none .. 4 space
    std::optional<std::uint8_t> dataBits;  // 5..8
    std::optional<std::uint8_t> stopBits;  // 0 one, 1 one and a half, 2 two
    std::uint8_t address = 1;              // the unit's bus address (ADR), 1..254
    bool simulate = false;
    bool trace = false;  // every frame and every failed attempt on stderr
    bool help = false;
    bool version = false;

    std::string command;  // ports, poll, params, monitor, eeprom, export, set, apply, power,
                          // self-test, device-number, factory-reset, serial-number
    bool json = false;
    std::uint32_t intervalMs = 800;  // export: 5000 unless given
    bool intervalGiven = false;      // --interval named: it overrides the settings file
    std::optional<std::uint32_t> paramsIntervalS;  // export: the parameters' read interval
    std::uint32_t count = 0;                       // 0: until interrupted
    std::string csvFile;
    bool csvAppend = false;  // add rows to an existing CSV file instead of replacing it
    std::string eepromFile;
    std::string listen;                // export: HOST:PORT of the metrics endpoint
    std::vector<ExportUnit> units;     // export and the writing commands: none means --port
    std::vector<Assignment> settings;  // set: NAME=VALUE, checked
    bool dryRun = false;
    std::string passwordFile;     // set: the engineer password, else asked on the terminal
    std::string factoryCodeFile;  // set: the factory access code, likewise
    std::string power;            // power: "on" or "off"
    std::string profileFile;      // apply: what params --json printed
    std::vector<std::string> controlWords;  // self-test, device-number, ...: the words after
    ControlRequest control;                 // what they ask for, checked
};

inline constexpr std::uint32_t EXPORT_INTERVAL_MS = 5000;
inline constexpr std::uint32_t EXPORT_PARAMS_INTERVAL_S = 300;
inline constexpr std::uint32_t EXPORT_PARAMS_INTERVAL_MAX_S = 86400;

extern const char* const CLI_USAGE;
// "calyx-cli 1.2.3" and a newline.
extern const char* const CLI_VERSION;

// NAME=PORT[@ADDR] of export's --unit (the settings file's units are checked alike).
bool ParseExportUnit(const std::string& value, ExportUnit& unit, std::string& error);
// HOST:PORT of --listen.
bool CheckListenAddress(const std::string& value);
// A number from low to high written in decimal digits only.
bool ParseUnsigned(const std::string& text, unsigned long low, unsigned long high,
                   unsigned long& value);

// False with a one-line reason when the command line is not usable.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error);
