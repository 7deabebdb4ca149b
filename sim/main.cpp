// calyx-sim: a simulated TEC unit on a pseudo-terminal.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PtyHost.h"
#include "sim/SimSettings.h"
#include "sim/TcpRelay.h"

namespace {

// Turns the command line into settings, runs the simulated unit on its pseudo-terminal and waits
// for signals until told to end. Parse fills one Arguments value, which main hands partly to the
// host's constructor and partly to each unit before the host starts. The signals are blocked
// before any thread exists, so main alone takes them: SIGUSR1 hangs up the line, the other two end
// the run. The TCP relay asks the host for the terminal's path, so it starts after the host and
// stops before it.
constexpr const char* USAGE = R"(Usage: calyx-sim [OPTIONS]

Runs a simulated TEC air-conditioning unit on a fresh pseudo-terminal. It answers the
whole command catalogue at address 1 (version 21, device type 60) and keeps its own
parameters, identity, switch states and a small thermal model. Point a program at the
printed device (or at the --link path) as its serial port, for example with a
Config.ini entry [Ports] COM5=/tmp/calyx-unit.

Line:
  --link PATH           make PATH a symlink to the pseudo-terminal (removed on exit;
                        it follows the terminal over hang-ups)
  --baud N              answers leave at N baud, one character at a time, 10 bits per
                        character (default 9600; 0 sends at once)
  --latency MS          wait MS milliseconds before each answer (default 0)
  --listen HOST:PORT    also serve the unit over raw TCP on HOST:PORT, one client at a
                        time, as a serial device server would (a hang-up drops the client)

Unit:
  --address LIST        several units sharing the line, one per bus address in the
                        comma-separated LIST (1 to 254, e.g. 1,2,7), each answering
                        only requests to its own address (default: one unit at
                        address 1, which also answers where it is renumbered to)
  --time-scale X        unit seconds per real second (default 1; 0 freezes the readings)
  --ambient DEGC        outside temperature (default 30)
  --supply VOLTS        supply voltage (default 48)
  --simulation-time S   length of the simulation test in seconds (default 300)
  --settings FILE       program settings file whose [Device] FACTORY_RESET_CODE is
                        the authorisation text the unit expects with a factory reset
                        (default: the installed /etc/calyx/calyx-settings.ini, or
                        the one beside this program in a build tree)
  --reset-code-file F   the authorisation text is the first line of F instead
                        The environment variable CALYX_RESET_CODE overrides the default
                        settings file. Without any text the unit refuses every reset.

Faults (P is a probability per answer, 0 to 1):
  --drop P              no answer
  --corrupt P           one checksum digit wrong
  --garbage P           random characters before SOI
  --rtn P               an error return code and no INFO (code from --rtn-code)
  --rtn-code HEX        return code of --rtn (default 04)
  --wrong-address P     the answer carries the next address up
  --chunk P             the answer leaves in random pieces with short pauses
  --late P              the answer starts 350 to 1200 ms late (after --latency), when
                        the polling side has already given up on it
  --duplicate P         the answer leaves twice, back to back
  --silent              answer nothing at all
  --seed N              seed of the fault draws (default 1)
  --hangup-ms MS        length of a hang-up; send SIGUSR1 to pull the line for that
                        long (default 2000)

  --help                this text
  --version             the program's version

Ends on SIGINT or SIGTERM. Exit status: 0 ended by a signal, 1 the pseudo-terminal
could not be made, 64 usage error (the same for calyx and calyx-cli).
)";

// What Parse collects. The host part goes to the CPtyHost constructor; main applies the rest
// itself. The initial values stand for options that were not given.
struct Arguments {
    SimHostOptions host;
    SimEnvironment environment;
    std::uint16_t simulationSeconds = SIM_DEFAULT_SIMULATION_SECONDS;
    std::uint32_t hangUpMs = 2000;
    std::string listen;
};

// Takes the text only as a whole: "12x" fails because end stops at the x, and empty text fails
// because end never moves. Both limits are included, and NaN fails the comparisons. The value is
// written even on failure, so callers must look at the result first.
bool ParseNumber(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= low && value <= high;
}

// False when the file cannot be opened or holds nothing at all.
bool ReadResetCode(const char* path, std::string& code) {
    std::ifstream file(path);
    if (!file || !std::getline(file, code)) {
        return false;
    }
    // A line from a file with CR LF endings keeps its CR after getline, which would make the code
    // differ from the same text typed elsewhere. Leading spaces stay.
    while (!code.empty() && (code.back() == '\r' || code.back() == ' ')) {
        code.pop_back();
    }
    return true;
}

// "1,2,7" -> {1, 2, 7}: 1 to 254, none twice.
bool ParseAddresses(std::string_view text, std::vector<std::uint8_t>& addresses) {
    // A repeated --address replaces the earlier list instead of adding to it.
    addresses.clear();
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos, which takes the rest of the text. The copy gives
        // ParseNumber the terminating zero that a string_view lacks.
        const std::string item(text.substr(0, comma));
        double value = 0;
        // An empty item fails here, so "1,,2" and "1," are refused. The range is tested first,
        // which keeps the cast to int defined; the comparison then refuses fractions such as 1.5.
        if (!ParseNumber(item.c_str(), 1, 254, value) || value != static_cast<int>(value)) {
            return false;
        }
        const auto address = static_cast<std::uint8_t>(value);
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
            return false;
        }
        addresses.push_back(address);
        if (comma == std::string_view::npos) {
            return true;
        }
        // "1,2,7" becomes "2,7" and then "7", where no comma is found and the loop returns.
        text.remove_prefix(comma + 1);
    }
}

// Returns 0 to run, another value as the exit status.
int Parse(int argc, char** argv, Arguments& args) {
    // Set before the options are read, so that --settings or --reset-code-file can replace it; of
    // several, the last one given counts.
    args.host.resetCode = DefaultResetCode();
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            // Zero would mean run, so a negative value says "done, no error"; main turns it into
            // exit status 0.
            return -1;
        }
        if (option == "--version") {
            std::fputs("calyx-sim " CALYX_VERSION "\n", stdout);
            return -1;
        }
        // Options without a value must be handled above the next check, which demands a following
        // argument.
        if (option == "--silent") {
            args.host.faults.silent = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "calyx-sim: unknown option or missing value: %s (see --help)\n",
                         argv[i]);
            return 64;
        }
        // From here on i stands at the value, so the messages below name the option with argv[i -
        // 1].
        const char* value = argv[++i];
        double number = 0;
        SimFault fault{};
        bool ok = true;
        if (option == "--link") {
            args.host.linkPath = value;
        } else if (option == "--listen") {
            args.listen = value;
        } else if (option == "--settings") {
            args.host.resetCode = ResetCodeFromSettings(value);
            // A file named explicitly must yield a text, whereas an empty default is accepted.
            ok = !args.host.resetCode.empty();
        } else if (option == "--reset-code-file") {
            ok = ReadResetCode(value, args.host.resetCode);
        } else if (option == "--rtn-code") {
            char* end = nullptr;
            const unsigned long code = std::strtoul(value, &end, 16);
            ok = end != value && *end == '\0' && code <= 0xFF;
            args.host.faults.rtnCode = static_cast<std::uint8_t>(code);
        } else if (option == "--baud" && (ok = ParseNumber(value, 0, 4'000'000, number))) {
            args.host.baudRate = static_cast<std::uint32_t>(number);
        } else if (option == "--latency" && (ok = ParseNumber(value, 0, 60'000, number))) {
            args.host.faults.latencyMs = static_cast<std::uint32_t>(number);
        } else if (option == "--time-scale" && (ok = ParseNumber(value, 0, 10'000, number))) {
            args.host.timeScale = number;
        } else if (option == "--ambient" && (ok = ParseNumber(value, -50, 100, number))) {
            // Kept in hundredths: 30.5 becomes 3050. The limits here and for the supply keep the
            // result within 16 bits, at most 300 * 100 = 30000.
            args.environment.ambientTemp = static_cast<std::int16_t>(number * 100);
        } else if (option == "--supply" && (ok = ParseNumber(value, 0, 300, number))) {
            args.environment.supplyVoltage = static_cast<std::int16_t>(number * 100);
        } else if (option == "--simulation-time" && (ok = ParseNumber(value, 1, 65535, number))) {
            args.simulationSeconds = static_cast<std::uint16_t>(number);
        } else if (option == "--seed" && (ok = ParseNumber(value, 0, 4294967295.0, number))) {
            args.host.faults.seed = static_cast<std::uint32_t>(number);
        } else if (option == "--hangup-ms" && (ok = ParseNumber(value, 0, 600'000, number))) {
            args.hangUpMs = static_cast<std::uint32_t>(number);
        } else if (option == "--address") {
            ok = ParseAddresses(value, args.host.busAddresses);
        } else if (option == "--wrong-address" && (ok = ParseNumber(value, 0, 1, number))) {
            args.host.faults.rate[static_cast<int>(SimFault::WrongAddress)] = number;
        } else if (option.size() > 2 && ParseFaultName(option.substr(2), fault) &&
                   (ok = ParseNumber(value, 0, 1, number))) {
            args.host.faults.rate[static_cast<int>(fault)] = number;
        } else if (ok) {
            std::fprintf(stderr, "calyx-sim: unknown option: %s (see --help)\n", argv[i - 1]);
            return 64;
        }
        if (!ok) {
            std::fprintf(stderr, "calyx-sim: bad value for %s: %s\n", argv[i - 1], value);
            return 64;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (const int status = Parse(argc, argv, args); status != 0) {
        return status < 0 ? 0 : status;
    }

    // The host thread inherits this mask, so only sigwait below sees the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // A signal that arrives before sigwait is reached stays pending and is not lost. Unblocked,
    // SIGUSR1 would by default end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CPtyHost host(args.host);
    // Done before Start, so the units do not begin answering with default values.
    host.ForEachUnit([&](CSimulatedUnit& unit) {
        unit.Environment() = args.environment;
        unit.SetSimulationDuration(args.simulationSeconds);
    });
    if (!host.Start()) {
        std::fprintf(stderr, "calyx-sim: cannot create the pseudo-terminal: %s\n",
                     host.Error().c_str());
        return 1;
    }
    // Stays as it is without --address. For 1,2,7 the first pass replaces it with "units at
    // addresses 1" and the later ones append ",2" and ",7".
    std::string addresses = "unit at address 1";
    for (std::size_t i = 0; i < args.host.busAddresses.size(); ++i) {
        addresses = (i == 0 ? "units at addresses " : addresses + ",") +
                    std::to_string(args.host.busAddresses[i]);
    }
    std::printf("calyx-sim: %s on %s", addresses.c_str(), host.SlavePath().c_str());
    if (!args.host.linkPath.empty()) {
        std::printf(" (link %s)", args.host.linkPath.c_str());
    }
    std::printf("\n");
    // Output to a pipe is buffered, and a program that started this one may be waiting for the
    // device path.
    std::fflush(stdout);
    // Start can succeed and still leave an error text; it is reported and the run goes on.
    if (const std::string error = host.Error(); !error.empty()) {
        std::fprintf(stderr, "calyx-sim: %s\n", error.c_str());
    }
    // A function and not a fixed path, so the relay gets the current state: an empty string during
    // a hang-up, the terminal's path otherwise. It refers to host, which must outlive its use.
    CTcpRelay relay([&host] { return host.HungUp() ? std::string() : host.SlavePath(); });
    if (!args.listen.empty()) {
        if (!relay.Start(args.listen)) {
            std::fprintf(stderr, "calyx-sim: cannot listen on %s\n", relay.Error().c_str());
            host.Stop();
            return 1;
        }
        std::printf("calyx-sim: listening on TCP port %u\n", static_cast<unsigned>(relay.Port()));
        std::fflush(stdout);
    }

    for (;;) {
        int signal = 0;
        // SIGINT, SIGTERM and a failed wait all leave the loop; only SIGUSR1 keeps it going.
        if (sigwait(&signals, &signal) != 0 || signal != SIGUSR1) {
            break;
        }
        host.HangUp(args.hangUpMs);
    }
    // The relay goes first because its path function calls into the host. This also runs when
    // --listen was not given and the relay never started.
    relay.Stop();
    host.Stop();
    std::printf("calyx-sim: %zu requests received, %u answers sent\n", host.ReceivedCount(),
                host.AnswersSent());
    return 0;
}
