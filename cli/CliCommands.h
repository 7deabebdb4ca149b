#pragma once
// calyx-cli's commands, runnable in-process: the program's main() and the tests call
// RunCli. It drives the communication engine (one worker, the process-wide records), so
// only one RunCli may run at a time.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class CPtyHost;
struct SimHostOptions;
struct EnumerationRoots;

struct CliHooks {
    // Replaces the simulated unit's host options for --simulate (the link path and the
    // COM mapping stay the CLI's own).
    const SimHostOptions* simulatorOptions = nullptr;
    // Called once the simulated unit runs, before the first request.
    std::function<void(CPtyHost&)> simulatorStarted;
    // Called just before the simulated unit stops, after the last request.
    std::function<void(CPtyHost&)> simulatorStopping;
    // Where the serial ports are looked for, instead of /sys/class/tty and /dev.
    const EnumerationRoots* roots = nullptr;
    // Where --trace writes its lines (standard error by default).
    int traceFd = 2;
    // The program settings file whose hashes `set` checks, instead of the one the running
    // program's location gives.
    const char* programSettingsFile = nullptr;
    // A Unix datagram socket that gets the change record's lines instead of syslog(3).
    const char* changeRecordSocket = nullptr;
};

// --trace's line writer, the engine's TraceFunction for every command.
void WriteCliTraceLine(const char* line, std::size_t length);

// args without the program name. Returns the exit status.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliHooks& hooks = {});
