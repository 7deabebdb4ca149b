/*
 * Turns the command line into a CliOptions and refuses combinations that make no sense before a
 * command runs. ParseCliOptions scans the words with getopt_long: options go through ApplyOption
 * to ApplyValue, the other words through TakePositional, and the names of the options used are
 * collected. CheckCommand judges them at the end, because an option may stand before the command
 * it belongs to. The first fault stops the parse with a message in error, and options may then be
 * partly filled. The scan uses getopt's global variables, so two parses must not run at the same
 * time.
 */
#include "cli/CliOptions.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "link/PortEnumeration.h"

// A raw string: line breaks and indentation are part of the text. Ranges and names are written out
// here apart from the code that checks them, so a changed limit has to be changed in both places,
// such as 1 to 254 for --address here, in ApplyValue and in ParseExportUnit.
const char* const CLI_USAGE = R"(Usage: calyx-cli [OPTIONS] COMMAND

Talks to one TEC air-conditioning unit over a serial line, without the graphical
program. Every option with a value takes it as --option VALUE or --option=VALUE.

Options:
  --config FILE          settings file, the graphical program's Config.ini (default:
                         Config.ini in the working directory when there is one, else
                         $XDG_CONFIG_HOME/calyx/Config.ini or ~/.config/calyx/Config.ini):
                         [Configure] PORT "COMn", BAUDRATE, PARITEBIT, DATABIT, STOPBIT,
                         and [Ports] COMn=/device/path entries. A settings file that
                         is not a regular file, or a named FILE that does not exist,
                         is a usage error; --config /dev/null runs without settings
  --port COMn|DEVICE     the serial port, by COM number (COM1 to COM256) or device
                         path (a path gets the COM number the port list gives it, or a
                         free one); default: PORT of the settings file
  --baud N               line rate (default: BAUDRATE of the settings file)
  --parity NONE|ODD|EVEN|MARK|SPACE
  --data-bits 5..8
  --stop-bits 1|1.5|2
  --address N            the unit's bus address, 1 to 254 (default 1), for a unit
                         renumbered on an RS-485 bus
  --simulate             talk to a built-in simulated unit, attached under the
                         configured (or given) COM number
  --trace                every frame sent and received with a time stamp in
                         milliseconds, and why each failed attempt failed, on stderr
  --help                 this text
  --version              the program's version

Commands:
  ports                  list the serial ports: name, device, COM number, and whether
                         it can be opened now
  poll [--json]          read everything once (analog values, switch and alarm states,
                         parameters, identity) and print it; --json prints one JSON
                         object with the record's field names and stored values
                         (schema 3: the unit's texts decoded from GB18030 into UTF-8)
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
  export [--listen HOST:PORT] [--interval MS] [--params-interval S]
         [--unit NAME=PORT[@ADDR]]...
                         serve the readings of one or more units as Prometheus metrics
                         at http://HOST:PORT/metrics (port 0: a free one, printed at
                         the start; / is a page linking there). Each unit is polled in
                         the background every MS milliseconds (default 5000); a scrape
                         gets the last complete poll and never waits for a line. --unit
                         names a unit (the "unit" label, UTF-8), its port as --port
                         takes it, and its bus address (default --address); units on
                         one port are polled in turn, units on different ports at the
                         same time. Each unit's set points and limits and its identity
                         are read at the start and every S seconds (default 300).
                         Without --unit: the [Unit NAME] sections of the settings file
                         (PORT= as --port takes it, ADDRESS=), else the configured
                         port as unit "COMn" when --port or PORT names one; with
                         --simulate one simulated unit. [Export] of the settings file
                         may give LISTEN=HOST:PORT, INTERVAL=MS and PARAMS_INTERVAL=S;
                         the command line overrides them. A fault in the file is a
                         usage error naming its line. SIGHUP reads the file again:
                         unchanged units poll on with their counters, removed units
                         leave the metrics, new ones start; a bad file is reported
                         and the units stay (a new LISTEN takes a restart). Each
                         change of a unit's state is one line on stderr ("unit NAME
                         down: REASON", "unit NAME up"). A unit that does not answer
                         has calyx_up 0 and no readings or settings. The settings
                         (calyx_setting{setting=...}) are switchTime, returnAirOffset,
                         protectSensorOffset, pidSetPoint, coolOnPoint, coolOffPoint,
                         heatOnPoint, heatOffPoint, innerFanMidPower,
                         innerFanFullPower, outerFanLowPower, outerFanHighPower,
                         outerFanLowTemp, outerFanHighTemp, emergencyOnPoint,
                         emergencyOffPoint, h2ExhaustWork, h2ExhaustInterval,
                         highTempAlarm, lowTempAlarm, overTempProtect, overVoltage,
                         overVoltageRelease, underVoltage, underVoltageRelease and
                         overCurrent, in degC, %, V, A or min as params shows them.
                         Runs until Ctrl-C or SIGTERM (status 0)
  set [--dry-run] [--password-file FILE] [--factory-code-file FILE] NAME=VALUE...
                         write parameters: NAME as params prints it, VALUE in the unit
                         params shows (coolOnPoint=27.5 for 27.50 degC, h2ExhaustWork=30,
                         heating=off, innerFanPoles=3, returnAirOffset=-1.5). Reads the
                         parameters, writes only the fields whose value changes, in the
                         parameter page's order, reads them back and compares. In PID
                         mode code 0x8E carries pidSetPoint, otherwise coolOnPoint: the
                         other one is refused. Needs the engineer password; pidMode,
                         thermalProtect, innerFanPoles, outerFanPoles, returnAirOffset,
                         protectSensorOffset, overTempProtect, overVoltage,
                         overVoltageRelease, underVoltage, underVoltageRelease and
                         overCurrent also need the factory access code. Both are typed
                         on the terminal without echo, or read from the first line of
                         FILE, which must be a regular file only its owner can read.
                         --dry-run prints name, the unit's value, the new value and the
                         code (or "unchanged") and writes nothing (no password asked)
  power on|off           switch the unit on or off (no password needed), then read its
                         switch states: status 4 when the system-off state does not
                         follow
  apply [--dry-run] [--password-file FILE] [--factory-code-file FILE] FILE
                         write the parameters of a profile: FILE is what params --json
                         printed for some unit (schema 2 or 3). Its parameter keys
                         are used as set takes them (of pidSetPoint and coolOnPoint
                         the one the profile's mode sends); identity and measurement
                         keys are ignored; an unknown key, a value out of range or a
                         JSON syntax error is a usage error naming the key or the line
                         and column. Same plan, permission, write and read-back as set;
                         --dry-run prints the difference table
  self-test start TEMP | self-test stop
                         start the simulation self-test at TEMP degC (-327.68 to
                         327.67, at most two decimals; a negative one after --) or stop
                         it, as the device page does (0x45 0xA0 or 0xAF, then 0x49
                         0xFA); status 4 when the unit does not show the test running
                         or stopped. No password needed
  device-number N        give the unit the bus address N (1 to 99, as the device page
                         offers) with 0x49 0xF9, then poll it at N: status 4 when it
                         still answers at the old address. No password needed. With
                         --unit exactly one unit: units sharing a line would all take
                         the same number
  factory-reset [--password-file FILE]
                         restore the unit's factory parameters (0x82 with the program
                         settings' FACTORY_RESET_CODE) and print the parameters that
                         changed. Needs the engineer password
  serial-number [--password-file FILE] [--factory-code-file FILE] TEXT
                         write the serial number (0x83) in GB18030, at most 19 bytes
                         (19 ASCII or 9 Chinese characters), and read it back (0x81).
                         Needs the engineer password and the factory access code

Many units: set, apply, power and the device commands take --unit NAME=PORT[@ADDR]
(repeated) as export does. Units on different ports are written at the same time,
units on one port one after the other. The password and code are asked once, before
anything is sent. Each unit's plan or read-back values follow a "[NAME]" line, then
one result line per unit: name, port, address, exit status, result; --json prints one
JSON object per unit instead (unit, port, address, status, result, output). The exit
status is the worst over the units, from worst to best: 77, 64, 3, 2, 1, 4, 0.

Every write (set, apply, power and the device commands, for one unit or for each unit
of a fleet) is recorded in the system log (syslog, facility user, tag calyx-cli): who
ran it, the unit (name, port, address), each field's old and new value and whether
the unit was read back holding it; refused and failed writes too.

Many units: set, apply and power take --unit NAME=PORT[@ADDR] (repeated) as export
does. Units on different ports are written at the same time, units on one port one
after the other. The password and code are asked once, before anything is sent. Each
unit's plan or read-back values follow a "[NAME]" line, then one result line per unit:
name, port, address, exit status, result; --json prints one JSON object per unit
instead (unit, port, address, status, result, output). The exit status is the worst
over the units, from worst to best: 77, 64, 3, 2, 1, 4, 0.

Ctrl-C, SIGTERM or SIGHUP (for export only the first two) end a command in order:
when the unit still owes an answer, the port is closed once it came or is given up for
lost (a second or two); a second signal closes it at once.

Exit status: 0 the unit answered, 1 no valid answer (for a write: it was cut off; the
message names the fields written and not written), 2 port not present, 3 port
cannot be opened, 4 the unit answered but does not hold a value written (each such
field named), 64 usage error (the same for calyx and calyx-sim; for a write also an
unknown name or key or a value out of its field's range, and nothing is sent), 69 the
metrics address cannot be listened on, 73 output file not written, 77 the engineer
password or factory access code is wrong or missing, or its file is not private
(nothing is sent).
)";

// The compiler joins the adjacent literals, so CALYX_VERSION must be a macro that expands to a
// string literal.
const char* const CLI_VERSION = "calyx-cli " CALYX_VERSION "\n";

namespace {

// The position in the array is the value stored in CliOptions: NONE is 0, ODD 1, EVEN 2, MARK 3
// and SPACE 4. Reordering the names would change the parity the options carry.
constexpr std::array<const char*, 5> PARITY_NAMES = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
// Stored by position as well, so the number is not the count of stop bits: "1" gives 0, "1.5"
// gives 1 and "2" gives 2.
constexpr std::array<const char*, 3> STOP_BIT_NAMES = {"1", "1.5", "2"};

}  // namespace

// Reads a plain decimal number from low to high, both included. Leading zeros are accepted and
// count as digits: "007" is 7. When the text is a number but out of range, value is already
// overwritten although the result is false; when the text is refused, value keeps what it had.
bool ParseUnsigned(const std::string& text, unsigned long low, unsigned long high,
                   unsigned long& value) {
    // strtoul alone would skip leading spaces, accept a sign and stop at the first other
    // character, so "-1" or "12x" would get through. At most nine digits, that is 999999999, fit
    // an unsigned long even where it has 32 bits, so no overflow check is needed after the
    // conversion.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

namespace {

// "COMn" names a port by number, anything else is a device path. A COM name out of range
// is a mistake, not a file called "COM0" in /dev.
bool CheckPortName(const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--port needs a port name";
        return false;
    }
    // "COM" in upper or lower case counts as a COM name when only digits and signs follow, or
    // nothing at all. Signs are included so that "COM-1" is refused as a bad number instead of
    // passing as a path. "com7" is accepted, "COM" and "COM0" are refused, and "COMBO" is taken as
    // a device path.
    const bool comName = value.size() >= 3 && strncasecmp(value.c_str(), "COM", 3) == 0 &&
                         value.find_first_not_of("+-0123456789", 3) == std::string::npos;
    unsigned long number = 0;
    if (comName && !ParseUnsigned(value.substr(3), 1, COM_MAX, number)) {
        error = "bad port: " + value + " (COM1 to COM" + std::to_string(COM_MAX) + ")";
        return false;
    }
    return true;
}

}  // namespace

// HOST:PORT as the HTTP server binds it ("[::1]:9100" for IPv6); the host is checked
// when it is bound.
bool CheckListenAddress(const std::string& value) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:9100"
    // gives port 9100. An empty host as in ":9100" is refused, while port 0 is allowed and asks
    // for a free port.
    const std::size_t colon = value.rfind(':');
    unsigned long port = 0;
    return colon != std::string::npos && colon > 0 &&
           ParseUnsigned(value.substr(colon + 1), 0, 65535, port);
}

namespace {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code
// points past U+10FFFF.
bool IsUtf8(const std::string& text) {
    // Each round decodes one character into point and moves i past it. An empty text passes;
    // ParseExportUnit has refused an empty name before it asks.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t point = 0;
        // The lead byte tells how many continuation bytes follow and which of its bits belong to
        // the code point. The gaps between the ranges are deliberate limits of the encoding: 0x80
        // to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
        // upwards would lie beyond U+10FFFF.
        if (lead < 0x80) {
            point = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            point = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            point = lead & 0x07u;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all be there, or the loop below would read
        // past the text. With 0xE2 as the last byte, one byte is left and two more are needed: 1
        // <= 2, so the text is refused.
        if (text.size() - i <= static_cast<std::size_t>(extra)) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            // A continuation byte has the top bits 10 and adds its low six bits. For 0xC3 0xA9 the
            // lead gives 3, and 3 << 6 | 0x29 is 0xE9, the letter é.
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            point = point << 6 | (next & 0x3Fu);
        }
        // Indexed by the number of continuation bytes: the smallest code point that needs that
        // many. 0xE0 0x80 0xAF decodes to 0x2F, below 0x800, so it is overlong. 0xED 0xA0 0x80
        // gives the surrogate 0xD800, and 0xF4 0x90 0x80 0x80 gives 0x110000, past the end of
        // Unicode; the lead byte ranges alone let all three through.
        constexpr std::uint32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
        if (point < SMALLEST[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

// NAME=PORT[@ADDR]. An "@" followed by digits only is the address; a device path may
// hold an "@" elsewhere. The name becomes a label value, which must be UTF-8: one that
// is not would make the whole exposition unreadable to the scraper.
bool ParseExportUnit(const std::string& value, ExportUnit& unit, std::string& error) {
    // The first "=" ends the name, so a name cannot contain one but a device path can.
    // "lab=COM3@7" gives name lab, port COM3 and address 7. Both sides must be non-empty. The
    // fields of unit are filled as the parse goes on, so after a false result they must not be
    // used.
    const std::size_t equals = value.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        error = "bad unit: " + value + " (NAME=PORT[@ADDR])";
        return false;
    }
    unit.name = value.substr(0, equals);
    if (!IsUtf8(unit.name)) {
        error = "bad unit name: it is not UTF-8 text";
        return false;
    }
    unit.port = value.substr(equals + 1);
    // Only the last "@" can start an address. In "x=/dev/a@b" the "b" is no digit, so the whole
    // text stays the path and unit.address keeps the value it came with. "COM3@" with nothing
    // behind it counts as an address and is refused, since ParseUnsigned takes no empty text.
    const std::size_t at = unit.port.rfind('@');
    if (at != std::string::npos &&
        unit.port.find_first_not_of("0123456789", at + 1) == std::string::npos) {
        unsigned long number = 0;
        if (!ParseUnsigned(unit.port.substr(at + 1), 1, 254, number)) {
            error = "bad address in unit " + value + " (1 to 254)";
            return false;
        }
        unit.address = static_cast<std::uint8_t>(number);
        unit.port.erase(at);
    }
    // Cutting off the address can leave nothing: "a=@5" passes the check for an empty right side
    // above and is caught here.
    if (unit.port.empty()) {
        error = "bad unit: " + value + " (NAME=PORT[@ADDR])";
        return false;
    }
    // The port obeys the same rule as --port, so a COM number out of range is refused here too.
    return CheckPortName(unit.port, error);
}

namespace {

// Checks one option's value and stores it in options. The names come from LONG_OPTIONS, and one
// without a branch here falls through to the end and is accepted with its value dropped, so a new
// option with a value needs both an entry there and a branch here. --unit adds to a list when
// repeated; options such as --port or --baud are replaced by the later value.
bool ApplyValue(const std::string& option, const std::string& value, CliOptions& options,
                std::string& error) {
    unsigned long number = 0;
    if (option == "--config") {
        options.configFile = value;
        // Remembers that the file was named by the user: by the usage text a named file that does
        // not exist is an error, while a missing default file is not.
        options.configGiven = true;
    } else if (option == "--port") {
        if (!CheckPortName(value, error)) {
            return false;
        }
        options.port = value;
    } else if (option == "--address") {
        if (!ParseUnsigned(value, 1, 254, number)) {
            error = "bad address: " + value + " (1 to 254)";
            return false;
        }
        options.address = static_cast<std::uint8_t>(number);
    } else if (option == "--csv") {
        options.csvFile = value;
    } else if (option == "--baud") {
        // Any rate from 1 to 4000000 passes here; whether the port can run at it only shows when
        // the port is opened.
        if (!ParseUnsigned(value, 1, 4'000'000, number)) {
            error = "bad baud rate: " + value;
            return false;
        }
        options.baudRate = static_cast<std::uint32_t>(number);
    } else if (option == "--parity") {
        for (std::size_t i = 0; i < PARITY_NAMES.size(); ++i) {
            // Upper and lower case are the same, and the index is what gets stored: "even" gives
            // 2.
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
            // Compared as text, not as a number, so "1.5" matches but "2.0" does not.
            if (value == STOP_BIT_NAMES[i]) {
                options.stopBits = static_cast<std::uint8_t>(i);
            }
        }
        if (!options.stopBits) {
            error = "bad stop bits: " + value + " (1, 1.5 or 2)";
            return false;
        }
    } else if (option == "--listen") {
        if (!CheckListenAddress(value)) {
            error = "bad listen address: " + value + " (HOST:PORT, port 0 to 65535)";
            return false;
        }
        options.listen = value;
    } else if (option == "--unit") {
        ExportUnit unit;
        if (!ParseExportUnit(value, unit, error)) {
            return false;
        }
        // The name is what tells units apart in the output, so it must be unique. Names are
        // compared byte for byte, so "A" and "a" are two units. Ports and addresses are not
        // compared here, as several units may share a line.
        for (const ExportUnit& other : options.units) {
            if (other.name == unit.name) {
                error = "unit " + unit.name + " named twice";
                return false;
            }
        }
        options.units.push_back(unit);
    } else if (option == "--password-file" || option == "--factory-code-file") {
        // An empty name would fall back to asking on the terminal.
        if (value.empty()) {
            error = option + " needs a file name";
            return false;
        }
        (option == "--password-file" ? options.passwordFile : options.factoryCodeFile) = value;
    } else if (option == "--interval") {
        // Shared by monitor and export, whose defaults differ (800 and 5000 ms by the usage text).
        // intervalGiven therefore tells a value from the command line from one left at its
        // default.
        if (!ParseUnsigned(value, 10, 65535, number)) {
            error = "bad interval: " + value + " (10 to 65535 ms)";
            return false;
        }
        options.intervalMs = static_cast<std::uint32_t>(number);
        options.intervalGiven = true;
    } else if (option == "--params-interval") {
        // The limit in the message is built from the same constant as the check, so the two agree
        // when it changes.
        if (!ParseUnsigned(value, 1, EXPORT_PARAMS_INTERVAL_MAX_S, number)) {
            error = "bad parameters interval: " + value + " (1 to " +
                    std::to_string(EXPORT_PARAMS_INTERVAL_MAX_S) + " s)";
            return false;
        }
        options.paramsIntervalS = static_cast<std::uint32_t>(number);
    } else if (option == "--count") {
        // The upper limit has nine digits, the longest number ParseUnsigned takes, so a higher one
        // would also need a change there. A count of 0 is refused; running without an end is what
        // leaving the option out means.
        if (!ParseUnsigned(value, 1, 100'000'000, number)) {
            error = "bad count: " + value;
            return false;
        }
        options.count = static_cast<std::uint32_t>(number);
    }
    return true;
}

// The listen address and the units may also come from the settings file: what is missing
// is known once the exporter has read it.
bool CheckExport(const CliOptions& options, std::string& error) {
    // A unit from --unit brings its own port, so a --port beside it would have no unit to belong
    // to. The simulated unit likewise replaces the real lines that --unit names.
    if (!options.units.empty() && options.port) {
        error = "--port does not go with --unit";
        return false;
    }
    if (options.simulate && !options.units.empty()) {
        error = "--simulate does not go with --unit";
        return false;
    }
    return true;
}

// --unit on set, apply and power: the units are named instead of the one port.
bool CheckUnits(const CliOptions& options, std::string& error) {
    // export is left to CheckExport, which CheckCommand calls last. Without --unit there is
    // nothing to check here, and the command works on the one configured port.
    if (options.units.empty() || options.command == "export") {
        return true;
    }
    if (options.port) {
        error = "--port does not go with --unit";
        return false;
    }
    if (options.simulate) {
        error = "--simulate does not go with --unit";
        return false;
    }
    // Units sharing a line would all take the same number and answer over each other.
    if (options.command == "device-number" && options.units.size() > 1) {
        error = "device-number takes one --unit: units would all take the same number";
        return false;
    }
    return true;
}

// Runs once all words are read. The command itself is checked first, so that the later messages
// name a real one, then the words it needs, then whether each used option fits it. options is not
// const because ParseControlRequest fills in options.control on the way.
bool CheckCommand(CliOptions& options, const std::vector<std::string>& used, std::string& error) {
    // The commands handled by name; those that IsControlCommand knows are added to them below. A
    // new command must be in one of the two, and if it takes words of its own, TakePositional
    // needs a branch for it.
    static constexpr std::array<const char*, 9> COMMANDS = {
        "ports", "poll", "params", "monitor", "eeprom", "export", "set", "power", "apply"};
    bool known = IsControlCommand(options.command);
    for (const char* name : COMMANDS) {
        known = known || options.command == name;
    }
    // Asked before the unknown command test, which would otherwise report an empty name as
    // unknown.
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
    // This catches both a missing word and a wrong one, since power is empty when nothing was
    // given. Only lower case is accepted.
    if (options.command == "power" && options.power != "on" && options.power != "off") {
        error = "power needs on or off";
        return false;
    }
    if (options.command == "apply" && options.profileFile.empty()) {
        error = "apply needs a profile file";
        return false;
    }
    if (!CheckUnits(options, error)) {
        return false;
    }
    // Turns the collected words into options.control. It has to come before the option loop below,
    // which reads options.control.kind to decide whether a password or factory code file fits the
    // request.
    if (IsControlCommand(options.command) &&
        !ParseControlRequest(options.command, options.controlWords, options.control, error)) {
        return false;
    }
    if (options.command == "set" && options.settings.empty()) {
        error = "set needs at least one NAME=VALUE";
        return false;
    }
    // Each used option is held against the groups below, and one fitting group is enough.
    // --interval, for example, is in both forMonitor and forExport, and the command decides which
    // of them is true.
    for (const std::string& option : used) {
        const bool writes = options.command == "set" || options.command == "apply";
        const bool controls = options.command == "power" || IsControlCommand(options.command);
        // poll and params print JSON for one unit. The writing and switching commands take --json
        // only together with --unit, where it replaces the result lines per unit.
        const bool forJson =
            option == "--json" && (options.command == "poll" || options.command == "params" ||
                                   (!options.units.empty() && (writes || controls)));
        const bool forMonitor = (option == "--interval" || option == "--count" ||
                                 option == "--csv" || option == "--append") &&
                                options.command == "monitor";
        const bool forExport = (option == "--interval" || option == "--listen" ||
                                option == "--unit" || option == "--params-interval") &&
                               options.command == "export";
        // --unit goes with all commands that write or switch, but --dry-run only with set and
        // apply. So "power --unit a=COM3 on" passes, while "power --dry-run on" is refused.
        const bool forSet = ((option == "--dry-run" || option == "--password-file" ||
                              option == "--factory-code-file") &&
                             writes) ||
                            (option == "--unit" && (writes || controls));
        // For control commands the kind of request decides: a password file is refused when the
        // request needs no password, and the same holds for the factory code.
        const bool forControl =
            IsControlCommand(options.command) &&
            ((option == "--password-file" && NeedsPassword(options.control.kind)) ||
             (option == "--factory-code-file" && NeedsFactoryCode(options.control.kind)));
        // The options tied to certain commands. Those left out, such as --port, --baud or --trace,
        // pass with any command. A new option for certain commands only must be added here as well
        // as to its group; without that it would be accepted everywhere and have no effect.
        const bool commandOption =
            option == "--json" || option == "--interval" || option == "--count" ||
            option == "--csv" || option == "--append" || option == "--listen" ||
            option == "--unit" || option == "--params-interval" || option == "--dry-run" ||
            option == "--password-file" || option == "--factory-code-file";
        // For "poll --csv x" commandOption is true and no group fits, so the message is "--csv
        // does not go with poll".
        if (commandOption && !forJson && !forMonitor && !forExport && !forSet && !forControl) {
            error = option + " does not go with " + options.command;
            return false;
        }
    }
    // The loop above has let --append through only for monitor; what is left to check is that
    // there is a file to add to.
    if (options.csvAppend && options.csvFile.empty()) {
        error = "--append needs --csv FILE";
        return false;
    }
    return options.command != "export" || CheckExport(options, error);
}

// Numbered from 256 so that they cannot collide with the characters getopt_long returns ('h', ':'
// and '?') or with the 1 it gives for a word that is not an option. ParseCliOptions treats
// OPT_VALUE and OPT_FLAG alike and tells options apart by their index in the table.
enum : int { OPT_VERSION = 256, OPT_VALUE, OPT_FLAG };

// With a null flag pointer getopt_long returns the last field as its code. --help shares 'h' with
// the short -h. An OPT_FLAG entry needs a branch in ApplyOption, an OPT_VALUE entry one in
// ApplyValue. The row of zeros marks the end of the table for getopt_long and must stay last.
constexpr option LONG_OPTIONS[] = {
    {"config", required_argument, nullptr, OPT_VALUE},
    {"port", required_argument, nullptr, OPT_VALUE},
    {"baud", required_argument, nullptr, OPT_VALUE},
    {"parity", required_argument, nullptr, OPT_VALUE},
    {"data-bits", required_argument, nullptr, OPT_VALUE},
    {"stop-bits", required_argument, nullptr, OPT_VALUE},
    {"address", required_argument, nullptr, OPT_VALUE},
    {"interval", required_argument, nullptr, OPT_VALUE},
    {"count", required_argument, nullptr, OPT_VALUE},
    {"csv", required_argument, nullptr, OPT_VALUE},
    {"listen", required_argument, nullptr, OPT_VALUE},
    {"unit", required_argument, nullptr, OPT_VALUE},
    {"params-interval", required_argument, nullptr, OPT_VALUE},
    {"password-file", required_argument, nullptr, OPT_VALUE},
    {"factory-code-file", required_argument, nullptr, OPT_VALUE},
    {"dry-run", no_argument, nullptr, OPT_FLAG},
    {"simulate", no_argument, nullptr, OPT_FLAG},
    {"trace", no_argument, nullptr, OPT_FLAG},
    {"json", no_argument, nullptr, OPT_FLAG},
    {"append", no_argument, nullptr, OPT_FLAG},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// "--port=x" -> "--port".
std::string OptionName(const std::string& word) {
    // Without a "=" find gives npos, and substr then returns the whole word.
    return word.substr(0, word.find('='));
}

// Handles the options without a value, which can only be switched on, so repeating one changes
// nothing. Other names go on to ApplyValue with their value.
bool ApplyOption(const std::string& name, const std::string& value, CliOptions& options,
                 std::string& error) {
    if (name == "--simulate") {
        options.simulate = true;
    } else if (name == "--trace") {
        options.trace = true;
    } else if (name == "--json") {
        options.json = true;
    } else if (name == "--append") {
        options.csvAppend = true;
    } else if (name == "--dry-run") {
        options.dryRun = true;
    } else {
        return ApplyValue(name, value, options, error);
    }
    return true;
}

// Every assignment is checked before anything is sent; a field named twice is a
// mistake, not "the last one wins".
bool TakeAssignment(const std::string& word, CliOptions& options, std::string& error) {
    Assignment assignment;
    if (!ParseAssignment(word, assignment, error)) {
        return false;
    }
    for (const Assignment& other : options.settings) {
        // Compares which parameter is meant, not the text typed, so a second value for the same
        // field is refused whatever it is.
        if (other.parameter == assignment.parameter) {
            error = std::string(assignment.parameter->name) + " named twice";
            return false;
        }
    }
    options.settings.push_back(assignment);
    return true;
}

// The first word that is not an option becomes the command, and it decides where the following
// words go. That works because the words arrive in the order they were typed, whatever options
// stand between them. A second file name for eeprom or apply, or any word after poll, ends in the
// last branch.
bool TakePositional(const std::string& word, CliOptions& options, std::string& error) {
    if (options.command.empty()) {
        options.command = word;
    } else if (options.command == "eeprom" && options.eepromFile.empty()) {
        options.eepromFile = word;
    } else if (options.command == "set") {
        return TakeAssignment(word, options, error);
    } else if (options.command == "apply" && options.profileFile.empty()) {
        options.profileFile = word;
    } else if (options.command == "power" && options.power.empty()) {
        options.power = word;
    } else if (IsControlCommand(options.command)) {
        // Only collected here: how many words a request takes and what they mean is judged by
        // ParseControlRequest, once all of them are known.
        options.controlWords.push_back(word);
    } else {
        error = "unexpected argument: " + word;
        return false;
    }
    return true;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options,
                     std::string& error) {
    // getopt_long works on a writable argv; in "-" mode it hands the words that are not
    // options over in order (the command and its file), whatever POSIXLY_CORRECT says.
    std::vector<std::string> words = args;
    // getopt_long treats the first entry as the program's name and starts behind it, so without
    // this line the first argument would be skipped.
    words.insert(words.begin(), "calyx-cli");
    // The pointers lead into the strings of words, which must therefore outlive the scan and not
    // be changed in number after this loop. optarg points there too, so what is kept in options is
    // copied into strings.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // A null pointer behind the last argument ends argv, as in the argv that main gets; argc does
    // not count it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    std::vector<std::string> used;
    optind = 0;  // a full restart of the scan: RunCli may run more than once
    // Keeps getopt_long from printing its own messages on standard error; faults are reported
    // through error instead.
    opterr = 0;
    int index = -1;
    // In "-:h" the "-" delivers other words as code 1, the ":" makes a missing value come back as
    // ':' instead of '?', and h is the one short option. index is set back to -1 after each round
    // because getopt_long writes it only for long options.
    for (int code; (code = getopt_long(argc, argv.data(), "-:h", LONG_OPTIONS, &index)) != -1;
         index = -1) {
        const std::string word = argv[static_cast<std::size_t>(optind - 1)];
        // --help and --version end the parse at once with true and without CheckCommand, so they
        // work without a command. The caller must therefore look at help and version before it
        // uses the command. A fault earlier on the line is still reported first.
        if (code == 'h') {
            options.help = true;
            return true;
        }
        if (code == OPT_VERSION) {
            options.version = true;
            return true;
        }
        // Happens when the option is the last word, as in "poll --port". "--port=" does have a
        // value, an empty one, which is left to ApplyValue to judge.
        if (code == ':') {
            error = OptionName(word) + " needs a value";
            return false;
        }
        if (code == '?') {
            error = "unknown option: " + word;
            return false;
        }
        if (code == 1) {
            if (!TakePositional(optarg, options, error)) {
                return false;
            }
            continue;
        }
        // The codes left at this point come from LONG_OPTIONS, so index is valid. Taking the name
        // from the table gives the full name even when getopt_long accepted a shortened one, so
        // "--simul" arrives as "--simulate" and the comparisons by name work.
        const std::string name = std::string("--") + LONG_OPTIONS[index].name;
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        if (!ApplyOption(name, optarg != nullptr ? optarg : "", options, error)) {
            return false;
        }
        used.push_back(name);
    }
    // Words behind "--" are not scanned for options, which lets a negative number through:
    // "self-test start -- -5" hands "-5" to TakePositional like any other word.
    for (int i = optind; i < argc; ++i) {  // after "--"
        if (!TakePositional(argv[static_cast<std::size_t>(i)], options, error)) {
            return false;
        }
    }
    // Only now is the command certain to be known: in "--json poll" the option comes before it.
    return CheckCommand(options, used, error);
}
