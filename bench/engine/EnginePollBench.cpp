// The full poll through the engine against the simulated unit on a pseudo-terminal.
//
// FullPollCycle (rate, unit latency): wall time of one full poll (six commands, median cycle)
// divided by the time its answers need on the line at the paced rate plus the unit's latency
// before each answer ("ratio"; goal <= 1.05). Requests cross the pseudo-terminal unpaced, as
// the simulator paces only what the unit sends, so they are not part of the line time either.
// The same six exchanges made by a bare blocking reader on the same unit give "raw_ratio":
// what the simulator's pacing and the machine's scheduling cost without the engine.
// "vs_raw" is the engine's cycle over the bare reader's (goal <= 1.003 at 115200 with no
// latency, where the engine's own overhead weighs most). "vs_raw_paired" is the middle of
// the same ratio taken block by block, each engine block against the bare block right
// after it: load that the rest of the machine puts on some blocks only cancels out. The third
// argument puts a raw TCP server between them, one that forwards each character as the unit sends
// it, as a serial device server does: the engine through tcp://, the bare reader on a socket (goal
// <= 1.01).
//
// ProbeBeforeRun: the port probe that starts every run, for a unit mapped through [Ports]
// on this machine's own sysfs (time per probe; it was a walk of all of /sys/class/tty).
//
// PollingCpu: CPU time of this process (the engine's worker and the waiting main thread)
// per wall time while the full poll runs every 800 ms, with the unit in a child process
// ("cpu_percent" of one core; goal < 1).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkEngine.h"
#include "link/RequestBuilder.h"
#include "sim/PtyHost.h"
#include "sim/TcpRelay.h"
#include "tests/link/EngineNotes.h"

namespace {

constexpr std::uint16_t UNIT_PORT = 200;
constexpr std::int32_t POLL_INTERVAL_MS = 800;
const std::uint16_t FULL_POLL[] = {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0};
const WindowHandle MAIN_WINDOW = reinterpret_cast<WindowHandle>(0x100);

using Clock = std::chrono::steady_clock;

void StartEngine(const std::string& portPath, std::uint32_t baud) {
    ResetDeviceState();
    ResetLinkState();
    NoteQueue::Instance().Clear();
    SetPostFunction(&NoteQueue::Post);
    commPort.SetPortOverrides({PortMapEntry{UNIT_PORT, portPath}});
    {
        std::lock_guard<std::mutex> lock(queueLock);
        commPort.portNumber = UNIT_PORT;
        commPort.baudRate = baud;
    }
    StartWorker();
}

void StopEngine() {
    StopWorker();
    SetPostFunction(nullptr);
}

// The main window's poll: cyclic, so the port stays open between runs.
void InstallFullPoll(std::int32_t intervalMs) {
    EnqueueCyclic(FULL_POLL, MAIN_WINDOW, LIST_FULL_POLL);
    {
        std::lock_guard<std::mutex> lock(queueLock);
        linkState.cyclicInterval = intervalMs;
    }
    WakeWorker();
}

bool NextPollDone() {
    return NoteQueue::Instance().NextOutcome(MAIN_WINDOW).Code() == OUTCOME_DONE;
}

// Line time of the answers to the requests the unit received, at `baud`.
double AnswerLineSeconds(const std::vector<std::string>& requests, std::uint32_t baud,
                         std::size_t count) {
    CSimulatedUnit unit;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < count && i < requests.size(); ++i) {
        characters += unit.HandleRequest(requests[i]).size();
    }
    return static_cast<double>(characters) * 10.0 / baud;
}

// The full poll's request frames, as the engine sends them.
std::vector<std::string> FullPollRequests() {
    std::vector<std::string> frames;
    for (const std::uint16_t* code = FULL_POLL; *code != 0; ++code) {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            BuildRequest(static_cast<std::uint8_t>(*code >> 8),
                         static_cast<std::uint8_t>(*code & 0xFF));
        }
        FinaliseFrame();
        frames.emplace_back(linkState.txFrame, linkState.txLength);
    }
    return frames;
}

// The middle value: other programs on the machine delay single cycles by up to a few
// hundred milliseconds, which the mean would carry into the ratio.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of each full poll made by a bare client on fd: write, then blocking reads up to
// the CR.
std::vector<double> BareCycleSeconds(int fd, const std::vector<std::string>& requests, int cycles) {
    std::vector<double> seconds;
    char buffer[256];
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const auto start = Clock::now();
        for (const std::string& request : requests) {
            if (::write(fd, request.data(), request.size()) !=
                static_cast<ssize_t>(request.size())) {
                return {};
            }
            bool closed = false;
            while (!closed) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    return {};
                }
                closed = std::memchr(buffer, '\r', static_cast<std::size_t>(got)) != nullptr;
            }
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        seconds.push_back(took.count());
    }
    return seconds;
}

std::vector<double> RawCycleSeconds(const std::string& path,
                                    const std::vector<std::string>& requests, int cycles) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    termios line{};
    ::tcgetattr(fd, &line);
    ::cfmakeraw(&line);
    ::tcsetattr(fd, TCSANOW, &line);
    std::vector<double> seconds = BareCycleSeconds(fd, requests, cycles);
    ::close(fd);
    return seconds;
}

std::vector<double> RawSocketCycleSeconds(std::uint16_t port,
                                          const std::vector<std::string>& requests, int cycles) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<double> seconds;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        seconds = BareCycleSeconds(fd, requests, cycles);
    }
    ::close(fd);
    return seconds;
}

// Engine cycles in blocks, each followed by as many bare-reader cycles, so that both see
// the same load from the rest of the machine.
constexpr int BLOCK_CYCLES = 10;

// Starts the engine's back-to-back full poll; its first run opens the port.
bool StartBlock(const std::string& portPath, std::uint32_t baud) {
    StartEngine(portPath, baud);
    // Back to back: a cycle is the run's probe and its six exchanges, without a pause.
    InstallFullPoll(0);
    return NextPollDone();
}

void FullPollCycle(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    const auto latencyMs = static_cast<std::uint32_t>(state.range(1));
    const bool throughTcp = state.range(2) != 0;
    SimHostOptions options;
    options.baudRate = baud;
    options.timeScale = 0.0;
    options.faults.latencyMs = latencyMs;
    CPtyHost unit(options);
    if (!unit.Start()) {
        state.SkipWithError(unit.Error().c_str());
        return;
    }
    CTcpRelay relay([&unit] { return unit.PortPath(); });
    if (throughTcp && !relay.Start("127.0.0.1:0")) {
        state.SkipWithError(relay.Error().c_str());
        return;
    }
    const std::string enginePath =
        throughTcp ? "tcp://127.0.0.1:" + std::to_string(relay.Port()) : unit.PortPath();
    ResetLinkState();
    linkState.deviceAddress = 1;
    const std::vector<std::string> requests = FullPollRequests();
    unit.ClearReceivedFrames();

    std::vector<double> measured;
    std::vector<double> raw;
    std::vector<double> blockRatios;
    std::size_t blockStart = 0;
    bool running = false;
    auto endBlock = [&] {
        StopEngine();
        running = false;
        const std::vector<double> bare =
            throughTcp ? RawSocketCycleSeconds(relay.Port(), requests, BLOCK_CYCLES)
                       : RawCycleSeconds(unit.PortPath(), requests, BLOCK_CYCLES);
        raw.insert(raw.end(), bare.begin(), bare.end());
        const double engineBlock = Median(std::vector<double>(
            measured.begin() + static_cast<std::ptrdiff_t>(blockStart), measured.end()));
        if (Median(bare) > 0 && engineBlock > 0) {
            blockRatios.push_back(engineBlock / Median(bare));
        }
        blockStart = measured.size();
    };
    for (auto _ : state) {
        if (!running) {
            running = StartBlock(enginePath, baud);
            if (!running) {
                state.SkipWithError("the first poll of a block failed");
                StopEngine();
                break;
            }
        }
        const auto start = Clock::now();
        if (!NextPollDone()) {
            state.SkipWithError("a poll failed");
            break;
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        measured.push_back(took.count());
        state.SetIterationTime(took.count());
        if (measured.size() % BLOCK_CYCLES == 0) endBlock();
    }
    if (running) endBlock();
    const double line = AnswerLineSeconds(unit.ReceivedFrames(), baud, 6) + 6 * latencyMs / 1000.0;
    relay.Stop();
    unit.Stop();

    state.counters["line_ms"] = line * 1000.0;
    state.counters["cycle_ms"] = Median(measured) * 1000.0;
    state.counters["ratio"] = Median(measured) / line;
    state.counters["raw_ratio"] = Median(raw) / line;
    state.counters["vs_raw"] = Median(raw) > 0 ? Median(measured) / Median(raw) : 0.0;
    state.counters["vs_raw_paired"] = Median(blockRatios);
}
BENCHMARK(FullPollCycle)
    ->Args({9600, 5, 0})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullPollCycle)
    ->Args({115200, 0, 0})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FullPollCycle)
    ->Args({115200, 0, 1})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ProbeBeforeRun(benchmark::State& state) {
    SimHostOptions options;
    options.baudRate = 0;
    options.timeScale = 0.0;
    CPtyHost unit(options);
    if (!unit.Start()) {
        state.SkipWithError(unit.Error().c_str());
        return;
    }
    CCommPort port;
    port.SetPortOverrides({PortMapEntry{UNIT_PORT, unit.PortPath()}});
    port.portNumber = UNIT_PORT;
    for (auto _ : state) {
        if (!port.Probe()) {
            state.SkipWithError("the unit was not found");
            break;
        }
    }
    unit.Stop();
}
BENCHMARK(ProbeBeforeRun)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool WaitForPath(const std::string& path, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    struct stat info {};
    while (::stat(path.c_str(), &info) != 0) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void PollingCpu(benchmark::State& state) {
    const std::string link = "/tmp/calyx-bench-unit-" + std::to_string(::getpid());
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(CALYX_SIM_PROGRAM, "calyx-sim", "--link", link.c_str(), "--baud", "9600",
                "--time-scale", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0 || !WaitForPath(link, std::chrono::seconds(10))) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    StartEngine(link, 9600);
    InstallFullPoll(POLL_INTERVAL_MS);
    bool ok = NextPollDone();  // port open, steady state

    double cpu = 0.0;
    double wall = 0.0;
    int polls = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        for (int i = 0; i < 10 && ok; ++i) {
            ok = NextPollDone();
            ++polls;
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += took.count();
        state.SetIterationTime(took.count());
    }
    StopEngine();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    if (!ok) {
        state.SkipWithError("a poll failed");
        return;
    }
    state.counters["polls"] = polls;
    state.counters["cpu_percent"] = wall > 0 ? cpu / wall * 100.0 : 0.0;
}
BENCHMARK(PollingCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
