#include "cli/ExportCommand.h"

#include <CivetServer.h>
#include <netdb.h>
#include <prometheus/exposer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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
#include "cli/ExportConfig.h"
#include "cli/FleetMetrics.h"
#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"
#include "sim/PtyHost.h"
#include "sim/SimSettings.h"

namespace {

// An idle client holds an HTTP worker until its request times out: with few workers and
// a long timeout, a handful of idle connections would hold every scrape back past the
// scraper's own timeout and every unit would look down.
constexpr const char* HTTP_THREADS = "16";
constexpr const char* HTTP_REQUEST_TIMEOUT_MS = "2000";

// Readings, switch states and alarms: what the metrics need, nothing slower. Now and then
// a unit's turn starts with its parameter block and identity, in a list of their own so
// that a unit which answers them badly is not taken for down; the readings follow in the
// same turn, so no unit on a shared line misses a round for them.
constexpr std::uint16_t EXPORT_POLL[] = {0x6042, 0x6043, 0x6044, 0};
constexpr std::uint16_t EXPORT_PARAMETERS[] = {0x6047, 0x6051, 0x6081, 0};
constexpr auto WAIT_TURN = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

class CExporter;
struct PortGroup;

// A unit as the command line and the settings file give it, its port resolved.
struct WantedUnit {
    ExportUnit unit;  // address filled in
    std::string lineKey;
    PortChoice line;
};

// Everything one reading of the command line and the settings file asks for.
struct ExportPlan {
    std::string listen;
    std::uint32_t intervalMs = EXPORT_INTERVAL_MS;
    std::uint32_t paramsIntervalS = EXPORT_PARAMS_INTERVAL_S;
    std::vector<WantedUnit> units;
    std::vector<PortMapEntry> entries;
};

struct UnitPoller {
    std::size_t key;  // in the metrics
    WantedUnit wanted;
    PortGroup* group;
    CExporter* exporter;
    // The rest is guarded by the group's lock.
    bool retired = false;
    int shownUp = -1;  // what the log last said: -1 nothing yet, 0 down, 1 up
    Clock::time_point parametersDue{};
};

// The units on one line share its engine and are polled in turn. A unit that leaves
// keeps its poller until the line stops: the engine may still be polling it.
struct PortGroup {
    std::string lineKey;
    PortChoice line;
    std::unique_ptr<CLinkEngine> engine;
    std::vector<std::unique_ptr<UnitPoller>> pollers;
    std::mutex lock;                 // units, current and the pollers' state
    std::vector<UnitPoller*> units;  // those polled now, in turn
    std::size_t current = 0;
};

class CExporter {
public:
    CExporter(const CliOptions& options, std::ostream& out, std::ostream& err,
              const CliHooks& hooks)
        : options_(options), out_(out), err_(err), hooks_(hooks) {}
    ~CExporter() { Stop(); }
    CExporter(const CExporter&) = delete;
    CExporter& operator=(const CExporter&) = delete;

    int Run(const std::atomic<int>& interrupted, std::atomic<int>& reload);
    // A list of `unit` ended; called on its engine's worker.
    void Finished(UnitPoller& unit, std::int32_t listId, std::uintptr_t code);

private:
    bool MakePlan(ExportPlan& plan, std::string& error) const;
    bool ResolveUnits(ExportPlan& plan, const ConfiguredLine& configured,
                      std::vector<ExportUnit> units, std::string& error) const;
    bool StartSimulator(const ConfiguredLine& configured);
    void Apply(const ExportPlan& plan);
    void Reload();
    PortGroup& GroupOf(const WantedUnit& wanted);
    void StartGroup(PortGroup& group);
    void StopGroup(PortGroup& group);
    void EnqueueNext(PortGroup& group, UnitPoller* after, bool sameUnit);
    void LogChange(UnitPoller& unit, std::uintptr_t code, int up);
    void Log(const std::string& line);
    void Stop();

    const CliOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const CliHooks& hooks_;
    std::vector<std::unique_ptr<PortGroup>> groups_;
    std::vector<PortMapEntry> entries_;
    std::shared_ptr<CFleetMetrics> metrics_ = std::make_shared<CFleetMetrics>();
    std::string listen_;
    std::atomic<std::uint32_t> intervalMs_{EXPORT_INTERVAL_MS};
    std::atomic<std::uint32_t> paramsIntervalS_{EXPORT_PARAMS_INTERVAL_S};
    std::unique_ptr<CPtyHost> simulator_;
    std::string simulatorFolder_;
    std::uint16_t simulatorPort_ = 0;
    std::mutex logLock_;  // one whole line at a time from every worker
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
    unit->exporter->Finished(*unit, static_cast<std::int32_t>(wParam >> 16), wParam & 0xFFFF);
}

DeviceState CopyState(CLinkEngine& engine) {
    std::lock_guard<std::mutex> guard(engine.stateLock);
    return engine.deviceState;
}

double UnixSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

// What makes two units share a link: the same device or address and the same line
// settings. A COM number only counts with what it is mapped to.
std::string LineKey(const PortChoice& line, const std::vector<PortMapEntry>& entries) {
    std::string key = "COM" + std::to_string(line.portNumber);
    for (const PortMapEntry& entry : entries) {
        if (entry.number == line.portNumber) {
            key += ' ' + entry.path;
        }
    }
    return key + ' ' + std::to_string(line.baudRate) + ' ' + std::to_string(line.parity) + ' ' +
           std::to_string(line.dataBits) + ' ' + std::to_string(line.stopBits);
}

bool SameUnit(const WantedUnit& a, const WantedUnit& b) {
    return a.unit.name == b.unit.name && a.unit.port == b.unit.port &&
           a.unit.address == b.unit.address && a.lineKey == b.lineKey;
}

// The landing page at "/": what this is and where the metrics are. Every other path is
// left to the metrics server.
int ServeLandingPage(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    if (request == nullptr || request->local_uri == nullptr ||
        std::strcmp(request->local_uri, "/") != 0) {
        return 0;
    }
    static constexpr char PAGE[] =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>calyx-cli export</title>"
        "</head>\n<body><h1>calyx-cli export</h1>\n<p>Metrics of TEC air-conditioning "
        "units for Prometheus: <a href=\"/metrics\">/metrics</a></p>\n<p>Version " CALYX_VERSION
        "</p></body></html>\n";
    mg_printf(connection,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: %zu\r\nConnection: close\r\n\r\n",
              sizeof PAGE - 1);
    mg_write(connection, PAGE, sizeof PAGE - 1);
    return 200;
}

void CExporter::Finished(UnitPoller& unit, std::int32_t listId, std::uintptr_t code) {
    if (stopping_.load() || code == OUTCOME_ABORTED) {
        return;
    }
    PortGroup& group = *unit.group;
    std::lock_guard<std::mutex> guard(group.lock);
    const bool parameters = listId == LIST_PARAM_READ;
    if (!unit.retired && parameters) {
        if (code == OUTCOME_DONE) {
            metrics_->RecordParameters(unit.key, CopyState(*group.engine));
        }
        unit.parametersDue = Clock::now() + std::chrono::seconds(paramsIntervalS_.load());
    } else if (!unit.retired) {
        if (code == OUTCOME_DONE) {
            metrics_->RecordAnswer(unit.key, CopyState(*group.engine), UnixSeconds());
        } else {
            metrics_->RecordFailure(unit.key);
        }
        LogChange(unit, code, code == OUTCOME_DONE ? 1 : 0);
    }
    EnqueueNext(group, &unit, parameters && !unit.retired);
}

// The next turn: the same unit's readings after its parameters, else the next unit's,
// with its address and its parameters first when they are due. No pause within a round
// (the engine lets the line fall quiet itself), the interval before the next one. Called
// with the group's lock held.
void CExporter::EnqueueNext(PortGroup& group, UnitPoller* after, bool sameUnit) {
    if (group.units.empty()) {
        return;  // the line is being stopped
    }
    const auto at = std::find(group.units.begin(), group.units.end(), after);
    std::size_t next = 0;
    if (at != group.units.end()) {
        next = static_cast<std::size_t>(at - group.units.begin()) + (sameUnit ? 0 : 1);
    }
    const bool roundStarts = !sameUnit && next % group.units.size() == 0;
    group.current = next % group.units.size();
    UnitPoller& unit = *group.units[group.current];
    const bool parametersDue = !sameUnit && Clock::now() >= unit.parametersDue;
    CLinkEngine& engine = *group.engine;
    engine.SetDeviceAddress(unit.wanted.unit.address);
    engine.SetSharedLine(group.units.size() > 1);
    engine.EnqueueCyclic(parametersDue ? EXPORT_PARAMETERS : EXPORT_POLL, &unit,
                         parametersDue ? LIST_PARAM_READ : LIST_SHORT_POLL,
                         roundStarts ? static_cast<std::int32_t>(intervalMs_.load()) : 0);
}

// One line per change of a unit's state, never one per poll: the journal keeps them.
void CExporter::LogChange(UnitPoller& unit, std::uintptr_t code, int up) {
    if (unit.shownUp == up) {
        return;
    }
    unit.shownUp = up;
    const std::string& name = unit.wanted.unit.name;
    if (up == 1) {
        unit.parametersDue = Clock::now();  // it may have been changed or replaced meanwhile
        Log("calyx-cli: unit " + name + " up");
        return;
    }
    CLinkEngine& engine = *unit.group->engine;
    std::string reason;
    if (code == OUTCOME_NO_PORT || code == OUTCOME_OPEN_FAILED) {
        reason = ErrorText(PortOpenError(engine.LastPortError()), unit.wanted.unit.port);
    } else {
        char text[128];
        DescribeAttemptFailure(engine.LastAttemptFailure(), text, sizeof text);
        reason = text;
    }
    Log("calyx-cli: unit " + name + " down: " + reason);
}

void CExporter::Log(const std::string& line) {
    std::lock_guard<std::mutex> guard(logLock_);
    err_ << line << std::endl;
}

// The command line over the settings file: --listen, --interval, --params-interval and
// --unit (which replaces the file's units) win; --simulate is the one unit.
bool CExporter::MakePlan(ExportPlan& plan, std::string& error) const {
    ExportConfig file;
    if (!ReadExportConfig(options_.configFile, file, error)) {
        return false;
    }
    const IniDocument config = IniDocument::Load(options_.configFile);
    ConfiguredLine configured = ReadConfigure(config);
    plan.entries = PortOverridesFromIni(config.Section("Ports"));
    plan.intervalMs =
        options_.intervalGiven ? options_.intervalMs : file.intervalMs.value_or(EXPORT_INTERVAL_MS);
    plan.paramsIntervalS =
        options_.paramsIntervalS.value_or(file.paramsIntervalS.value_or(EXPORT_PARAMS_INTERVAL_S));
    std::vector<ExportUnit> units = !options_.units.empty() ? options_.units : file.units;
    const bool portNamed = options_.port || !config.Read("Configure", "PORT").empty();
    if (options_.simulate) {
        units.clear();
        configured.portNumber = simulatorPort_;
        SetEntry(plan.entries, simulatorPort_, simulator_->PortPath());
    }
    if (units.empty() && !portNamed && !options_.simulate) {
        error = "no unit configured: name one with --unit NAME=PORT, a [Unit NAME] section in " +
                options_.configFile + ", --port or PORT in [Configure]";
        return false;
    }
    plan.listen = !options_.listen.empty() ? options_.listen : file.listen.value_or("");
    if (plan.listen.empty()) {
        error = "export needs --listen HOST:PORT, or LISTEN in [Export] of " + options_.configFile;
        return false;
    }
    return ResolveUnits(plan, configured, std::move(units), error);
}

// Without units the configured port is the one unit, named by its COM number.
bool CExporter::ResolveUnits(ExportPlan& plan, const ConfiguredLine& configured,
                             std::vector<ExportUnit> units, std::string& error) const {
    const EnumerationRoots roots = hooks_.roots != nullptr ? *hooks_.roots : EnumerationRoots{};
    PortChoice line{configured.portNumber, options_.baudRate.value_or(configured.baudRate),
                    options_.parity.value_or(configured.parity),
                    options_.dataBits.value_or(configured.dataBits),
                    options_.stopBits.value_or(configured.stopBits)};
    if (units.empty()) {
        if (options_.port && !options_.simulate) {
            std::string mapped;
            line.portNumber = ResolvePortName(*options_.port, plan.entries, roots, mapped);
        }
        const std::string name = "COM" + std::to_string(line.portNumber);
        units.push_back({name, name, 0});
    }
    std::vector<std::pair<std::string, std::uint16_t>> resolved;  // port as given -> number
    for (ExportUnit& unit : units) {
        std::uint16_t number = 0;
        for (const auto& [port, known] : resolved) {
            number = port == unit.port ? known : number;
        }
        if (number == 0) {
            std::string mapped;
            number = ResolvePortName(unit.port, plan.entries, roots, mapped);
            resolved.emplace_back(unit.port, number);
        }
        if (number == 0) {
            error = "no COM number is free for " + unit.port;
            return false;
        }
        unit.address = unit.address != 0 ? unit.address : options_.address;
        line.portNumber = number;
        plan.units.push_back({unit, {}, line});
    }
    for (WantedUnit& wanted : plan.units) {
        wanted.lineKey = LineKey(wanted.line, plan.entries);
    }
    return true;
}

bool CExporter::StartSimulator(const ConfiguredLine& configured) {
    simulatorPort_ = configured.portNumber;
    if (options_.port) {
        std::vector<PortMapEntry> entries;
        std::string mapped;
        const EnumerationRoots roots = hooks_.roots != nullptr ? *hooks_.roots : EnumerationRoots{};
        simulatorPort_ = ResolvePortName(*options_.port, entries, roots, mapped);
    }
    SimHostOptions host;
    if (hooks_.simulatorOptions != nullptr) {
        host = *hooks_.simulatorOptions;
    } else {
        host.baudRate = options_.baudRate.value_or(configured.baudRate);
        host.resetCode = DefaultResetCode();
    }
    char folder[] = "/tmp/calyx-cli-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return false;
    }
    simulatorFolder_ = folder;
    host.linkPath = simulatorFolder_ + "/unit";
    simulator_ = std::make_unique<CPtyHost>(host);
    if (!simulator_->Start()) {
        return false;
    }
    if (hooks_.simulatorStarted) {
        hooks_.simulatorStarted(*simulator_);
    }
    return true;
}

PortGroup& CExporter::GroupOf(const WantedUnit& wanted) {
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        if (group->lineKey == wanted.lineKey) {
            return *group;
        }
    }
    groups_.push_back(std::make_unique<PortGroup>());
    PortGroup& group = *groups_.back();
    group.lineKey = wanted.lineKey;
    group.line = wanted.line;
    group.engine = std::make_unique<CLinkEngine>();
    return group;
}

// Units that stay as they were keep their poller, so their counters go on; units that
// went leave the exposition; new ones join, on a link of their own line or one that runs.
void CExporter::Apply(const ExportPlan& plan) {
    intervalMs_.store(plan.intervalMs);
    paramsIntervalS_.store(plan.paramsIntervalS);
    entries_ = plan.entries;
    std::vector<bool> kept(plan.units.size(), false);
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        std::lock_guard<std::mutex> guard(group->lock);
        std::erase_if(group->units, [&](UnitPoller* unit) {
            for (std::size_t i = 0; i < plan.units.size(); ++i) {
                if (!kept[i] && SameUnit(unit->wanted, plan.units[i])) {
                    kept[i] = true;
                    return false;
                }
            }
            unit->retired = true;
            metrics_->RemoveUnit(unit->key);
            return true;
        });
    }
    std::vector<PortGroup*> fresh;
    for (std::size_t i = 0; i < plan.units.size(); ++i) {
        if (kept[i]) {
            continue;
        }
        PortGroup& group = GroupOf(plan.units[i]);
        if (group.pollers.empty()) {
            fresh.push_back(&group);
        }
        auto poller = std::make_unique<UnitPoller>(
            UnitPoller{metrics_->AddUnit(plan.units[i].unit.name), plan.units[i], &group, this});
        std::lock_guard<std::mutex> guard(group.lock);
        group.units.push_back(poller.get());
        group.pollers.push_back(std::move(poller));
    }
    for (auto it = groups_.begin(); it != groups_.end();) {
        if ((*it)->units.empty()) {
            StopGroup(**it);
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
    for (PortGroup* group : fresh) {
        StartGroup(*group);
    }
}

void CExporter::StartGroup(PortGroup& group) {
    CLinkEngine& engine = *group.engine;
    engine.commPort.SetEnumerationRoots(hooks_.roots != nullptr ? *hooks_.roots
                                                                : EnumerationRoots{});
    engine.ResetDeviceState();
    engine.ResetLinkState();
    engine.SetPortSettings(group.line);
    engine.SetPortOverrides(entries_);
    engine.SetPostFunction(OnLinkNotification);
    if (options_.trace) {
        engine.SetTraceFunction(WriteCliTraceLine);
    }
    {
        std::lock_guard<std::mutex> guard(group.lock);
        EnqueueNext(group, nullptr, false);
    }
    // The worker takes the list queued before it starts on its first pass.
    engine.StartWorker();
}

void CExporter::StopGroup(PortGroup& group) {
    group.engine->StopCyclic();
    group.engine->StopWorker();
    group.engine->SetPostFunction(nullptr);
}

// A bad file leaves everything running as it was.
void CExporter::Reload() {
    ExportPlan plan;
    std::string error;
    if (!MakePlan(plan, error)) {
        Log("calyx-cli: settings not reloaded, the units stay as they were: " + error);
        return;
    }
    if (plan.listen != listen_) {
        Log("calyx-cli: the metrics address stays " + listen_ + " until a restart (now " +
            plan.listen + ")");
    }
    Apply(plan);
    std::size_t units = 0;
    for (const std::unique_ptr<PortGroup>& group : groups_) {
        units += group->units.size();
    }
    Log("calyx-cli: settings reloaded: " + std::to_string(units) +
        (units == 1 ? " unit" : " units"));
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
    if (simulator_) {
        if (hooks_.simulatorStopping) {
            hooks_.simulatorStopping(*simulator_);
        }
        simulator_->Stop();
        simulator_.reset();
    }
    if (!simulatorFolder_.empty()) {
        ::rmdir(simulatorFolder_.c_str());
        simulatorFolder_.clear();
    }
}

int CExporter::Run(const std::atomic<int>& interrupted, std::atomic<int>& reload) {
    if (options_.simulate &&
        !StartSimulator(ReadConfigure(IniDocument::Load(options_.configFile)))) {
        err_ << ErrorLine(CliError::SimulatorFailed,
                          simulator_ ? simulator_->Error() : simulatorFolder_)
             << '\n';
        return ExitStatus(CliError::SimulatorFailed);
    }
    ExportPlan plan;
    std::string error;
    if (!MakePlan(plan, error)) {
        err_ << ErrorLine(CliError::Usage, error) << '\n';
        return ExitStatus(CliError::Usage);
    }
    listen_ = plan.listen;
    CivetCallbacks callbacks;
    callbacks.begin_request = ServeLandingPage;
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", listen_, "num_threads", HTTP_THREADS,
                                     "request_timeout_ms", HTTP_REQUEST_TIMEOUT_MS},
            &callbacks);
    } catch (const std::exception&) {
        const CliError why = WhyCannotListen(listen_);
        err_ << ErrorLine(why, listen_) << '\n';
        return ExitStatus(why);
    }
    Apply(plan);
    exposer->RegisterCollectable(metrics_);
    const std::vector<int> ports = exposer->GetListeningPorts();
    const std::string host = listen_.substr(0, listen_.rfind(':'));
    out_ << "calyx-cli: metrics of " << plan.units.size()
         << (plan.units.size() == 1 ? " unit" : " units") << " at http://" << host << ':'
         << (ports.empty() ? 0 : ports.front()) << "/metrics" << std::endl;
    while (interrupted.load() == 0) {
        if (reload.exchange(0) != 0) {
            Reload();
        }
        std::this_thread::sleep_for(WAIT_TURN);
    }
    Stop();
    return EXIT_ANSWERED;
}

}  // namespace

int RunExport(const CliOptions& options, std::ostream& out, std::ostream& err,
              const CliHooks& hooks, const std::atomic<int>& interrupted,
              std::atomic<int>& reload) {
    CExporter exporter(options, out, err, hooks);
    return exporter.Run(interrupted, reload);
}
