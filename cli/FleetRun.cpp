/*
 * Runs one action over many units, grouping them by resolved port number so that each port has its
 * own engine and thread. RunFleet first fills the list of runs, then the lines that point into it,
 * then starts one DriveLine thread per line. Each run is written only by the thread of its own
 * line and read again after the join, so no lock is needed. Printing waits for that join and
 * follows the order of options.units, whatever order the ports finish in.
 */
#include "cli/FleetRun.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliErrors.h"
#include "cli/CliOptions.h"
#include "cli/CliPorts.h"
#include "cli/EngineUnitLink.h"
#include "link/DeviceFields.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"

namespace {

// From best to worst: a unit that did not take a value still answered, one whose write
// was cut off may hold half of it, and a unit that was never reached holds none of it.
constexpr int STATUS_ORDER[] = {EXIT_ANSWERED,    EXIT_NOT_HELD, EXIT_NO_ANSWER,    EXIT_NO_PORT,
                                EXIT_CANNOT_OPEN, EXIT_USAGE,    EXIT_NO_PERMISSION};

// RunFleet fills this by position, so the field order here and the braces there must change
// together. The unit pointer refers into options.units, which has to outlive the run.
struct UnitRun {
    const ExportUnit* unit;
    std::uint8_t address;
    std::uint16_t portNumber;
    // Status and result describe the same outcome, so they are always replaced as a pair.
    int status = EXIT_ANSWERED;
    std::string result = "ok";  // or the error line's text
    std::string output;
    bool unrecorded = false;
};

// The unit pointers refer into RunFleet's vector of runs, which must not grow once they are taken.
struct Line {
    std::uint16_t portNumber = 0;
    std::string portName;  // "COMn (/path)"
    std::vector<UnitRun*> units;
};

void Record(UnitRun& run, CliError error, const std::string& detail) {
    run.status = ExitStatus(error);
    run.result = ErrorText(error, detail);
}

// The units of one line, one after another. A port that cannot be opened fails every
// unit on it; a unit that does not answer leaves the line to the next one.
void DriveLine(CLinkEngine& engine, Line& line, const UnitAction& action,
               const std::atomic<int>& interrupted) {
    // One link serves all units of the line.
    CEngineUnitLink link(engine, line.portName, interrupted);
    for (std::size_t i = 0; i < line.units.size(); ++i) {
        UnitRun& run = *line.units[i];
        // Engine and link are shared along the line, so the address has to be switched before the
        // action talks to the next unit.
        engine.SetDeviceAddress(run.address);
        const UnitResult result = action(link, {run.unit->name, run.unit->port, run.address});
        // Output and the unrecorded mark are kept before the outcome is looked at, so a unit that
        // fails part way still shows what it produced.
        run.output = result.output;
        run.unrecorded = result.unrecorded;
        if (result.outcome == OUTCOME_DONE) {
            // A finished action can still report an error of its own; that marks this unit only,
            // and the line goes on.
            if (result.error != CliError::None) {
                Record(run, result.error, result.detail);
            }
            continue;
        }
        const bool lineFailed =
            result.outcome == OUTCOME_NO_PORT || result.outcome == OUTCOME_OPEN_FAILED;
        if (lineFailed) {
            link.Stop();  // the port's last error is read once the worker is idle
        }
        const CliError error = OutcomeFailure(result.outcome, engine.commPort.LastError());
        // Only a missing answer carries the link's last reason after the port name; other errors
        // name the port alone.
        Record(run, error,
               error == CliError::NoAnswer ? line.portName + link.LastReason() : line.portName);
        // A failed port or an abort ends the line: the units behind this one are not contacted and
        // inherit its status and text. With three units and a failed open at the first, the second
        // and third get the same result and no output.
        if (lineFailed || result.outcome == OUTCOME_ABORTED) {
            for (std::size_t k = i + 1; k < line.units.size(); ++k) {
                line.units[k]->status = run.status;
                line.units[k]->result = run.result;
            }
            return;
        }
    }
}

// to_string widens the 8-bit address to an integer; streamed directly, it would come out as a
// character.
std::string AddressText(const UnitRun& run) {
    return std::to_string(run.address);
}

// Units without output get no block, but every unit gets a row in the table.
void PrintText(const std::vector<UnitRun>& runs, std::ostream& out) {
    for (const UnitRun& run : runs) {
        if (!run.output.empty()) {
            out << "[" << run.unit->name << "]\n" << run.output;
        }
    }
    out << "unit\tport\taddress\tstatus\tresult\n";
    for (const UnitRun& run : runs) {
        out << run.unit->name << '\t' << run.unit->port << '\t' << AddressText(run) << '\t'
            << run.status << '\t' << run.result << '\n';
    }
}

void PrintJson(const std::vector<UnitRun>& runs, std::ostream& out) {
    for (const UnitRun& run : runs) {
        out << "{\"unit\": " << JsonString(run.unit->name)
            << ", \"port\": " << JsonString(run.unit->port) << ", \"address\": " << AddressText(run)
            << ", \"status\": " << run.status << ", \"result\": " << JsonString(run.result)
            << ", \"output\": " << JsonString(run.output) << "}\n";
    }
}

}  // namespace

// Compares positions in STATUS_ORDER, not the numbers: of 4 and 1 the worse is 1, at rank 2
// against rank 1. A status absent from the table keeps rank 0, level with EXIT_ANSWERED, and a tie
// returns the first argument.
int WorseStatus(int a, int b) {
    int rankA = 0;
    int rankB = 0;
    for (int rank = 0; rank < static_cast<int>(std::size(STATUS_ORDER)); ++rank) {
        rankA = STATUS_ORDER[rank] == a ? rank : rankA;
        rankB = STATUS_ORDER[rank] == b ? rank : rankB;
    }
    return rankA >= rankB ? a : b;
}

int RunFleet(const CliOptions& options, const UnitAction& action, std::ostream& out,
             std::ostream& err, const CliHooks& hooks, const std::atomic<int>& interrupted) {
    const EnumerationRoots roots = hooks.roots != nullptr ? *hooks.roots : EnumerationRoots{};
    const IniDocument config = IniDocument::Load(options.configFile);
    ConfiguredLine settings = ReadConfigure(config);
    std::vector<PortMapEntry> entries = PortOverridesFromIni(config.Section("Ports"));
    std::vector<UnitRun> runs;
    runs.reserve(options.units.size());
    std::vector<Line> lines;
    for (const ExportUnit& unit : options.units) {
        std::string mapped;
        const std::uint16_t number = ResolvePortName(unit.port, entries, roots, mapped);
        // A unit address of 0 means none was given, and the common address from the options is
        // used instead.
        runs.push_back({&unit,
                        unit.address != 0 ? unit.address : options.address,
                        number,
                        EXIT_ANSWERED,
                        "ok",
                        {},
                        false});
        // Lines are matched by resolved number, so two spellings that resolve to one port share a
        // thread instead of opening it twice.
        bool known = false;
        for (const Line& line : lines) {
            known = known || line.portNumber == number;
        }
        if (!known) {
            const std::string com = "COM" + std::to_string(number);
            lines.push_back({number, mapped.empty() ? com : com + " (" + mapped + ")", {}});
        }
    }
    // Pointers into `runs` only once it no longer grows.
    for (UnitRun& run : runs) {
        for (Line& line : lines) {
            if (line.portNumber == run.portNumber) {
                line.units.push_back(&run);
            }
        }
    }
    // Options given on the command line win over the configuration file; these settings apply to
    // every line.
    settings.baudRate = options.baudRate.value_or(settings.baudRate);
    settings.parity = options.parity.value_or(settings.parity);
    settings.dataBits = options.dataBits.value_or(settings.dataBits);
    settings.stopBits = options.stopBits.value_or(settings.stopBits);
    // Held by pointer so that an engine stays where it is while the vector grows; running threads
    // hold references to it.
    std::vector<std::unique_ptr<CLinkEngine>> engines;
    std::vector<std::thread> threads;
    for (Line& line : lines) {
        engines.push_back(std::make_unique<CLinkEngine>());
        CLinkEngine& engine = *engines.back();
        engine.commPort.SetEnumerationRoots(roots);
        engine.SetPortSettings({line.portNumber, settings.baudRate, settings.parity,
                                settings.dataBits, settings.stopBits});
        engine.SetSharedLine(line.units.size() > 1);
        engine.SetPortOverrides(entries);
        if (options.trace) {
            engine.SetTraceFunction(WriteCliTraceLine);
        }
        // std::thread copies its arguments, hence the reference wrappers. The lines vector is
        // complete by now, so the references stay valid until the join.
        threads.emplace_back(DriveLine, std::ref(engine), std::ref(line), std::cref(action),
                             std::cref(interrupted));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (options.json) {
        PrintJson(runs, out);
    } else {
        PrintText(runs, out);
    }
    // Flushed first so that the results are out before any warning goes to the error stream.
    out.flush();
    int worst = EXIT_ANSWERED;
    for (const UnitRun& run : runs) {
        worst = WorseStatus(worst, run.status);
        // A change missing from the system log only warns; it does not alter the exit status.
        if (run.unrecorded) {
            err << "calyx-cli: warning: the change to " << run.unit->name
                << " could not be written to the system log\n";
        }
    }
    return worst;
}
