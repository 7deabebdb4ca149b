#include "cli/CliOptions.h"

#include <strings.h>

#include <array>
#include <cstdlib>

const char* const CLI_USAGE = R"(Usage: calyx-cli [OPTIONS] COMMAND

Talks to one TEC air-conditioning unit (address 1) over a serial line, without the
graphical program.

Options:
  --config FILE          settings file (default Config.ini in the working directory):
                         [Configure] PORT "COMn", BAUDRATE, PARITEBIT, DATABIT, STOPBIT,
                         and [Ports] COMn=/device/path entries. A settings file that
                         is not a regular file, or a named FILE that does not exist,
                         is a usage error; --config /dev/null runs without settings
  --port COMn|DEVICE     the serial port, by COM number or device path (a path gets a
                         free COM number); default: PORT of the settings file
  --baud N               line rate (default: BAUDRATE of the settings file)
  --parity NONE|ODD|EVEN|MARK|SPACE
  --data-bits 5..8
  --stop-bits 1|1.5|2
  --simulate             talk to a built-in simulated unit, attached under the
                         configured (or given) COM number
  --help                 this text

Commands:
  ports                  list the serial ports: name, device, COM number, and whether
                         it can be opened now
  poll [--json]          read everything once (analog values, switch and alarm states,
                         parameters, identity) and print it; --json prints one JSON
                         object with the record's field names and stored values
  params [--json]        read the parameter block once and print it
  monitor [--interval MS] [--count N] [--csv FILE [--append]]
                         poll cyclically like the graphical program (full poll first,
                         then the short poll; a failed short poll goes back to the full
                         one); one line per run with the local time in ISO 8601 with
                         milliseconds and UTC offset (2026-12-15T06:41:34.123+01:00),
                         the result and the readings (empty for a run that failed), and
                         with --csv one CSV row per run (written at once). The CSV file
                         is opened when the first row is ready and replaced, or with
                         --append added to (the header only when it is empty). Ends
                         after N runs, or on Ctrl-C. Default interval 800 ms.
  eeprom FILE            read everything once and write the EEPROM image of it as an
                         Intel HEX file

Exit status: 0 the unit answered, 1 no valid answer, 2 port not present, 3 port
cannot be opened, 64 usage error, 73 output file not written.
)";

namespace {

constexpr std::array<const char*, 5> PARITY_NAMES = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
constexpr std::array<const char*, 3> STOP_BIT_NAMES = {"1", "1.5", "2"};

bool ParseUnsigned(const std::string& text, unsigned long low, unsigned long high,
                   unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

bool TakesValue(const std::string& option) {
    static constexpr std::array<const char*, 9> WITH_VALUE = {
        "--config",    "--port",     "--baud",  "--parity", "--data-bits",
        "--stop-bits", "--interval", "--count", "--csv"};
    for (const char* name : WITH_VALUE) {
        if (option == name) {
            return true;
        }
    }
    return false;
}

bool ApplyValue(const std::string& option, const std::string& value, CliOptions& options,
                std::string& error) {
    unsigned long number = 0;
    if (option == "--config") {
        options.configFile = value;
        options.configGiven = true;
    } else if (option == "--port") {
        options.port = value;
    } else if (option == "--csv") {
        options.csvFile = value;
    } else if (option == "--baud") {
        if (!ParseUnsigned(value, 1, 4'000'000, number)) {
            error = "bad baud rate: " + value;
            return false;
        }
        options.baudRate = static_cast<std::uint32_t>(number);
    } else if (option == "--parity") {
        for (std::size_t i = 0; i < PARITY_NAMES.size(); ++i) {
            if (strcasecmp(value.c_str(), PARITY_NAMES[i]) == 0) {
                options.parity = static_cast<std::uint8_t>(i);
            }
        }
        if (!options.parity) {
            error = "bad parity: " + value + " (NONE, ODD, EVEN, MARK or SPACE)";
            return false;
        }
    } else if (option == "--data-bits") {
        if (!ParseUnsigned(value, 5, 8, number)) {
            error = "bad data bits: " + value + " (5 to 8)";
            return false;
        }
        options.dataBits = static_cast<std::uint8_t>(number);
    } else if (option == "--stop-bits") {
        for (std::size_t i = 0; i < STOP_BIT_NAMES.size(); ++i) {
            if (value == STOP_BIT_NAMES[i]) {
                options.stopBits = static_cast<std::uint8_t>(i);
            }
        }
        if (!options.stopBits) {
            error = "bad stop bits: " + value + " (1, 1.5 or 2)";
            return false;
        }
    } else if (option == "--interval") {
        if (!ParseUnsigned(value, 10, 65535, number)) {
            error = "bad interval: " + value + " (10 to 65535 ms)";
            return false;
        }
        options.intervalMs = static_cast<std::uint32_t>(number);
    } else if (option == "--count") {
        if (!ParseUnsigned(value, 1, 100'000'000, number)) {
            error = "bad count: " + value;
            return false;
        }
        options.count = static_cast<std::uint32_t>(number);
    }
    return true;
}

bool CheckCommand(const CliOptions& options, const std::vector<std::string>& used,
                  std::string& error) {
    static constexpr std::array<const char*, 5> COMMANDS = {"ports", "poll", "params", "monitor",
                                                            "eeprom"};
    bool known = false;
    for (const char* name : COMMANDS) {
        known = known || options.command == name;
    }
    if (options.command.empty()) {
        error = "no command given";
        return false;
    }
    if (!known) {
        error = "unknown command: " + options.command;
        return false;
    }
    if (options.command == "eeprom" && options.eepromFile.empty()) {
        error = "eeprom needs a file name";
        return false;
    }
    for (const std::string& option : used) {
        const bool forJson =
            option == "--json" && (options.command == "poll" || options.command == "params");
        const bool forMonitor = (option == "--interval" || option == "--count" ||
                                 option == "--csv" || option == "--append") &&
                                options.command == "monitor";
        const bool commandOption = option == "--json" || option == "--interval" ||
                                   option == "--count" || option == "--csv" || option == "--append";
        if (commandOption && !forJson && !forMonitor) {
            error = option + " does not go with " + options.command;
            return false;
        }
    }
    if (options.csvAppend && options.csvFile.empty()) {
        error = "--append needs --csv FILE";
        return false;
    }
    return true;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options,
                     std::string& error) {
    std::vector<std::string> used;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--json") {
            options.json = true;
            used.push_back(arg);
        } else if (arg == "--append") {
            options.csvAppend = true;
            used.push_back(arg);
        } else if (TakesValue(arg)) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            if (!ApplyValue(arg, args[++i], options, error)) {
                return false;
            }
            used.push_back(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option: " + arg;
            return false;
        } else if (options.command.empty()) {
            options.command = arg;
        } else if (options.command == "eeprom" && options.eepromFile.empty()) {
            options.eepromFile = arg;
        } else {
            error = "unexpected argument: " + arg;
            return false;
        }
    }
    return CheckCommand(options, used, error);
}
