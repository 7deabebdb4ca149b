#include "cli/ExportCommand.h"

#include <netdb.h>
#include <prometheus/exposer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliErrors.h"
#include "cli/CliOptions.h"
#include "cli/CliPorts.h"
#include "cli/FleetMetrics.h"
#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"

namespace {

// An idle client holds an HTTP worker until its request times out: with few workers and
// a long timeout, a handful of idle connections would hold every scrape back past the
// scraper's own timeout and every unit would look down.
constexpr const char* HTTP_THREADS = "16";
constexpr const char* HTTP_REQUEST_TIMEOUT_MS = "2000";

// Readings, switch states and alarms: what the metrics need, nothing slower.
constexpr std::uint16_t EXPORT_POLL[] = {0x6042, 0x6043, 0x6044, 0};
constexpr auto WAIT_TURN = std::chrono::milliseconds(100);

class CExporter;
struct PortGroup;

struct UnitPoller {
    std::size_t index;  // in the metrics
    std::uint8_t address;
    PortGroup* group;
    CExporter* exporter;
};

// The units on one port share its engine and are polled in turn.
struct PortGroup {
    std::uint16_t portNumber = 0;
    std::unique_ptr<CLinkEngine> engine;
    std::vector<UnitPoller*> units;
    std::size_t current = 0;  // the unit being polled; worker only once started
};

class CExporter {
public:
    CExporter(const CliOptions& options, std::ostream& out, std::ostream& err,
              const CliHooks& hooks)
        : options_(options), out_(out), err_(err), hooks_(hooks) {}
    ~CExporter() { Stop(); }
    CExporter(const CExporter&) = delete;
    CExporter& operator=(const CExporter&) = delete;

    int Run(const std::atomic<int>& interrupted);
    // A list of `unit` ended with outcome `code`; called on its engine's worker.
    void Finished(UnitPoller& unit, std::uintptr_t code);

private:
    void BuildUnits();
    PortGroup& GroupOf(std::uint16_t portNumber);
    void StartGroup(PortGroup& group, const ConfiguredLine& line);
    void Stop();

    const CliOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const CliHooks& hooks_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<UnitPoller>> units_;
    std::vector<std::unique_ptr<PortGroup>> groups_;
    std::vector<PortMapEntry> entries_;
    std::shared_ptr<CFleetMetrics> metrics_;
    std::atomic<bool> stopping_{false};
};

// Why HOST:PORT cannot be listened on, found by binding it once more ourselves: the
// HTTP server only says that it failed.
CliError WhyCannotListen(const std::string& listen) {
    const std::size_t colon = listen.rfind(':');
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), listen.substr(colon + 1).c_str(), &hints, &found) != 0) {
        return CliError::ListenNotHere;
    }
    int error = 0;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        error = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    switch (error) {
        case EACCES:
            return CliError::ListenPrivileged;
        case EADDRINUSE:
            return CliError::ListenInUse;
        case EADDRNOTAVAIL:
            return CliError::ListenNotHere;
        default:
            return CliError::ListenFailed;
    }
}

void OnLinkNotification(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam) {
    if (lParam != OUTCOME_LPARAM) {
        return;  // progress within a list
    }
    auto* unit = static_cast<UnitPoller*>(target);
    unit->exporter->Finished(*unit, wParam & 0xFFFF);
}

double UnixSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

void CExporter::Finished(UnitPoller& unit, std::uintptr_t code) {
    if (stopping_.load() || code == OUTCOME_ABORTED) {
        return;
    }
    PortGroup& group = *unit.group;
    CLinkEngine& engine = *group.engine;
    if (code == OUTCOME_DONE) {
        DeviceState state;
        {
            std::lock_guard<std::mutex> guard(engine.stateLock);
            state = engine.deviceState;
        }
        metrics_->RecordAnswer(unit.index, state, UnixSeconds());
    } else {
        metrics_->RecordFailure(unit.index);
    }
    if (group.units.size() < 2) {
        return;  // the cyclic list stays as it is
    }
    // Next unit on the line: its address for the next list, no pause within a round
    // (the engine lets the line fall quiet itself), the interval after the last one.
    group.current = (group.current + 1) % group.units.size();
    UnitPoller& next = *group.units[group.current];
    engine.SetDeviceAddress(next.address);
    engine.EnqueueCyclic(EXPORT_POLL, &next, LIST_SHORT_POLL,
                         group.current == 0 ? static_cast<std::int32_t>(options_.intervalMs) : 0);
}

PortGroup& CExporter::GroupOf(std::uint16_t portNumber) {
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        if (group->portNumber == portNumber) {
            return *group;
        }
    }
    groups_.push_back(std::make_unique<PortGroup>());
    groups_.back()->portNumber = portNumber;
    groups_.back()->engine = std::make_unique<CLinkEngine>();
    return *groups_.back();
}

// One poller per unit, grouped by the COM number its port resolves to; without --unit
// the configured port is the one unit.
void CExporter::BuildUnits() {
    const EnumerationRoots roots = hooks_.roots != nullptr ? *hooks_.roots : EnumerationRoots{};
    const IniDocument config = IniDocument::Load(options_.configFile);
    const ConfiguredLine line = ReadConfigure(config);
    entries_ = PortOverridesFromIni(config.Section("Ports"));
    std::vector<ExportUnit> wanted = options_.units;
    if (wanted.empty()) {
        std::uint16_t number = line.portNumber;
        std::string mapped;
        if (options_.port) {
            number = ResolvePortName(*options_.port, entries_, roots, mapped);
        }
        wanted.push_back({"COM" + std::to_string(number), "COM" + std::to_string(number), 0});
    }
    std::vector<std::pair<std::string, std::uint16_t>> resolved;  // port as given -> number
    for (const ExportUnit& unit : wanted) {
        std::uint16_t number = 0;
        for (const auto& [port, known] : resolved) {
            number = port == unit.port ? known : number;
        }
        if (number == 0) {
            std::string mapped;
            number = ResolvePortName(unit.port, entries_, roots, mapped);
            resolved.emplace_back(unit.port, number);
        }
        PortGroup& group = GroupOf(number);
        units_.push_back(std::make_unique<UnitPoller>(UnitPoller{
            names_.size(), unit.address != 0 ? unit.address : options_.address, &group, this}));
        group.units.push_back(units_.back().get());
        names_.push_back(unit.name);
    }
    metrics_ = std::make_shared<CFleetMetrics>(names_);
    ConfiguredLine lineOfUnits = line;
    lineOfUnits.baudRate = options_.baudRate.value_or(line.baudRate);
    lineOfUnits.parity = options_.parity.value_or(line.parity);
    lineOfUnits.dataBits = options_.dataBits.value_or(line.dataBits);
    lineOfUnits.stopBits = options_.stopBits.value_or(line.stopBits);
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        lineOfUnits.portNumber = group->portNumber;
        StartGroup(*group, lineOfUnits);
    }
}

void CExporter::StartGroup(PortGroup& group, const ConfiguredLine& line) {
    CLinkEngine& engine = *group.engine;
    engine.commPort.SetEnumerationRoots(hooks_.roots != nullptr ? *hooks_.roots
                                                                : EnumerationRoots{});
    engine.ResetDeviceState();
    engine.ResetLinkState();
    engine.SetPortSettings(
        {line.portNumber, line.baudRate, line.parity, line.dataBits, line.stopBits});
    engine.SetDeviceAddress(group.units.front()->address);
    engine.SetSharedLine(group.units.size() > 1);
    engine.SetPortOverrides(entries_);
    engine.SetPostFunction(OnLinkNotification);
    if (options_.trace) {
        engine.SetTraceFunction(WriteCliTraceLine);
    }
    // The worker takes the list queued before it starts on its first pass.
    engine.EnqueueCyclic(
        EXPORT_POLL, group.units.front(), LIST_SHORT_POLL,
        group.units.size() > 1 ? 0 : static_cast<std::int32_t>(options_.intervalMs));
    engine.StartWorker();
}

void CExporter::Stop() {
    stopping_.store(true);
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        group->engine->StopCyclic();
    }
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        group->engine->StopWorker();
        group->engine->SetPostFunction(nullptr);
    }
}

int CExporter::Run(const std::atomic<int>& interrupted) {
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", options_.listen, "num_threads",
                                     HTTP_THREADS, "request_timeout_ms", HTTP_REQUEST_TIMEOUT_MS});
    } catch (const std::exception&) {
        const CliError why = WhyCannotListen(options_.listen);
        err_ << ErrorLine(why, options_.listen) << '\n';
        return ExitStatus(why);
    }
    BuildUnits();
    exposer->RegisterCollectable(metrics_);
    const std::vector<int> ports = exposer->GetListeningPorts();
    const std::string host = options_.listen.substr(0, options_.listen.rfind(':'));
    out_ << "calyx-cli: metrics of " << names_.size() << (names_.size() == 1 ? " unit" : " units")
         << " at http://" << host << ':' << (ports.empty() ? 0 : ports.front()) << "/metrics"
         << std::endl;
    while (interrupted.load() == 0) {
        std::this_thread::sleep_for(WAIT_TURN);
    }
    Stop();
    return EXIT_ANSWERED;
}

}  // namespace

int RunExport(const CliOptions& options, std::ostream& out, std::ostream& err,
              const CliHooks& hooks, const std::atomic<int>& interrupted) {
    CExporter exporter(options, out, err, hooks);
    return exporter.Run(interrupted);
}
