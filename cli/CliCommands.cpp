#include "cli/CliCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "cli/ChangeRecord.h"
#include "cli/CliErrors.h"
#include "cli/CliOptions.h"
#include "cli/CliPorts.h"
#include "cli/CliSecrets.h"
#include "cli/EngineUnitLink.h"
#include "cli/ExportCommand.h"
#include "cli/FleetRun.h"
#include "cli/ParameterPlan.h"
#include "cli/ProfileFile.h"
#include "cli/UnitActions.h"
#include "cli/UnitLink.h"
#include "link/CommPort.h"
#include "link/CsvLog.h"
#include "link/DeviceFields.h"
#include "link/DeviceState.h"
#include "link/EepromImage.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/MonitorRow.h"
#include "link/PortEnumeration.h"
#include "link/PortOwnership.h"
#include "link/RequestBuilder.h"
#include "link/SafeFile.h"
#include "sim/ProgramPaths.h"
#include "sim/PtyHost.h"
#include "sim/SimSettings.h"

namespace {

constexpr std::uint16_t FULL_POLL[] = {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0};
constexpr std::uint16_t SHORT_POLL[] = {0x6042, 0x6043, 0x6044, 0};
constexpr std::uint16_t PARAM_READ[] = {0x6047, 0};
constexpr std::uint32_t WAIT_TURN_MS = 100;

// --- Notifications from the worker --------------------------------------------------

struct Notification {
    WindowHandle target;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

std::mutex notificationLock;
std::condition_variable notificationArrived;
std::deque<Notification> notifications;
std::atomic<int> interrupted{0};
std::atomic<int> reloadRequested{0};
std::atomic<bool> hangUpReloads{false};  // export: SIGHUP re-reads the settings file
int cliTarget;                           // its address names the CLI as the notification target

void RecordNotification(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam) {
    {
        std::lock_guard<std::mutex> guard(notificationLock);
        notifications.push_back({target, wParam, lParam});
    }
    notificationArrived.notify_one();
}

// --trace: the engine's trace lines, each written with its newline in one call.
std::atomic<int> traceFd{2};

// The first signal ends the run in order; a second one ends it without waiting for
// answers the unit still owes.
extern "C" void OnTerminationSignal(int signal) {
    if (signal == SIGHUP && hangUpReloads.load()) {
        reloadRequested.store(1);
        return;
    }
    if (interrupted.exchange(1) != 0) {
        CancelLineDrains();
    }
}

struct Outcome {
    bool arrived = false;
    std::int32_t listId = 0;
    std::uintptr_t code = 0;
};

// The next outcome for the CLI; progress is skipped. Returns with arrived false when
// the user interrupts.
Outcome WaitOutcome() {
    std::unique_lock<std::mutex> lock(notificationLock);
    for (;;) {
        while (!notifications.empty()) {
            const Notification note = notifications.front();
            notifications.pop_front();
            if (note.target == &cliTarget && note.lParam == OUTCOME_LPARAM) {
                return {true, static_cast<std::int32_t>(note.wParam >> 16), note.wParam & 0xFFFF};
            }
        }
        if (interrupted.load() != 0) {
            return {};
        }
        notificationArrived.wait_for(lock, std::chrono::milliseconds(WAIT_TURN_MS));
    }
}

// Installs the termination handlers for the run and restores the old ones after it. A
// closed terminal (SIGHUP) ends the run as SIGTERM does: files are completed, not cut.
class SignalScope {
public:
    SignalScope() {
        interrupted.store(0);
        AllowLineDrains();
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
            sigaction(SIGNALS[i], &action, &old_[i]);
        }
    }
    ~SignalScope() {
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
            sigaction(SIGNALS[i], &old_[i], nullptr);
        }
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

private:
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[std::size(SIGNALS)]{};
};

// What the writing commands do to each unit of a fleet.
UnitAction UnitActionOf(const CliOptions& options, const ControlRequest& control,
                        CChangeRecord& record) {
    if (options.command == "set" || options.command == "apply") {
        return [&options, &record](IUnitLink& unit, const RecordedUnit& named) {
            return WriteSettings(unit, options.settings, options.dryRun,
                                 {record, named, options.command});
        };
    }
    return [&options, control, &record](IUnitLink& unit, const RecordedUnit& named) {
        return RunDeviceCommand(unit, control, {record, named, options.command});
    };
}

// "coolOnPoint=27.50, heatOnPoint=6.00" or "serial-number A1": what a refused write asked.
std::string AskedText(const CliOptions& options) {
    std::string asked;
    for (const Assignment& a : options.settings) {
        asked += (asked.empty() ? "" : ", ") + std::string(a.parameter->name) + "=" +
                 ParameterText(*a.parameter, a.value);
    }
    if (!asked.empty()) {
        return asked;
    }
    asked = options.command + (options.power.empty() ? "" : " " + options.power);
    for (const std::string& word : options.controlWords) {
        asked += " " + word;
    }
    return asked;
}

// --- One run of the program ---------------------------------------------------------

class CCliRun : private IUnitLink {
public:
    CCliRun(const CliOptions& options, std::ostream& out, std::ostream& err, const CliHooks& hooks)
        : options_(options),
          out_(out),
          err_(err),
          hooks_(hooks),
          record_(hooks.changeRecordSocket != nullptr ? hooks.changeRecordSocket : "") {}
    ~CCliRun() override { Shutdown(); }
    CCliRun(const CCliRun&) = delete;
    CCliRun& operator=(const CCliRun&) = delete;

    int Execute();

private:
    CliError CheckConfigFile() const;
    CliError ConfigurePort();
    CliError StartSimulator(std::vector<PortMapEntry>& entries);
    void StartEngine();
    void LaunchWorker();
    void Shutdown();
    int Fail(CliError error, const std::string& detail);
    int FailRun(std::uintptr_t code);
    // Runs a list once; false with the outcome code when it was not answered.
    bool RunOnce(const std::uint16_t* codes, std::int32_t listId, std::uintptr_t& code,
                 const ListArguments* arguments = nullptr);

    int Ports();
    int Poll(unsigned groups, const std::uint16_t* codes, std::int32_t listId);
    int Monitor();
    int Eeprom();
    bool NeedsPermission() const;
    RecordedUnit Unit() const;
    ChangeNote NoteFor();
    void RecordRefusal(const std::string& reason);
    ControlRequest ControlAsked() const;
    CliError CheckPermission();
    CliError CheckSecret(const std::string& file, const char* what, const char* key,
                         CliError wrong);
    int Finish(const UnitResult& result);
    bool PrintRun(CCsvLog& csv, const char* result, bool answered, std::string& failure);
    DeviceState CopyState();

    // IUnitLink: the writing commands through the same steps as a fleet's units.
    std::uintptr_t Run(const std::uint16_t* codes, std::int32_t listId,
                       const ListArguments* arguments) override;
    DeviceState State() override { return CopyState(); }
    void PollAddress(std::uint8_t address) override { engine_.SetDeviceAddress(address); }
    std::string PortName() const override { return portName_; }
    std::string LastReason() const override;

    const CliOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const CliHooks& hooks_;
    std::string portName_;               // "COMn" or "COMn (/path)"
    std::string comName_;                // "COMn"
    std::string portPath_;               // the device path, when the COM mapping has one
    std::vector<PortMapEntry> entries_;  // the COM mapping in use
    std::unique_ptr<CPtyHost> simulator_;
    std::string simulatorFolder_;
    CLinkEngine engine_;   // this run's own link, apart from the GUI's default one
    std::string refusal_;  // set: what a refused permission names
    bool engineRunning_ = false;
    CChangeRecord record_;
};

int CCliRun::Execute() {
    if (const CliError error = CheckConfigFile(); error != CliError::None) {
        return Fail(error, options_.configFile);
    }
    if (options_.command == "export") {
        traceFd.store(hooks_.traceFd);
        reloadRequested.store(0);
        hangUpReloads.store(true);
        const int status = RunExport(options_, out_, err_, hooks_, interrupted, reloadRequested);
        hangUpReloads.store(false);
        return status;
    }
    // A write is refused before anything goes on the line of any unit.
    if (NeedsPermission()) {
        if (const CliError error = CheckPermission(); error != CliError::None) {
            RecordRefusal(ErrorText(error, refusal_));
            return Fail(error, refusal_);
        }
    }
    if (!options_.units.empty()) {
        traceFd.store(hooks_.traceFd);
        return RunFleet(options_, UnitActionOf(options_, ControlAsked(), record_), out_, err_,
                        hooks_, interrupted);
    }
    if (const CliError error = ConfigurePort(); error != CliError::None) {
        return Fail(error, simulator_ ? simulator_->Error() : portName_);
    }
    if (options_.command == "ports") {
        return Ports();
    }
    StartEngine();
    if (options_.command == "poll") {
        return Poll(GROUP_ALL, FULL_POLL, LIST_FULL_POLL);
    }
    if (options_.command == "params") {
        return Poll(GROUP_PARAMETER, PARAM_READ, LIST_PARAM_READ);
    }
    if (options_.command == "monitor") {
        return Monitor();
    }
    if (options_.command == "set" || options_.command == "apply") {
        return Finish(WriteSettings(*this, options_.settings, options_.dryRun, NoteFor()));
    }
    if (options_.command == "power" || IsControlCommand(options_.command)) {
        return Finish(RunDeviceCommand(*this, ControlAsked(), NoteFor()));
    }
    return Eeprom();
}

// Settings are read only from a regular file; a FIFO would block the start. The null
// device stands for "no settings". The default file may be missing, a named one not.
CliError CCliRun::CheckConfigFile() const {
    switch (KindOfFile(options_.configFile.c_str())) {
        case FileKind::Missing:
            return options_.configGiven ? CliError::ConfigMissing : CliError::None;
        case FileKind::Regular:
        case FileKind::NullDevice:
            return CliError::None;
        case FileKind::Other:
            break;
    }
    return CliError::ConfigNotFile;
}

CliError CCliRun::ConfigurePort() {
    const EnumerationRoots roots = hooks_.roots != nullptr ? *hooks_.roots : EnumerationRoots{};
    engine_.commPort.SetEnumerationRoots(roots);
    const IniDocument config = IniDocument::Load(options_.configFile);
    ConfiguredLine line = ReadConfigure(config);
    std::vector<PortMapEntry> entries = PortOverridesFromIni(config.Section("Ports"));
    std::string mappedPath;
    if (options_.port) {
        line.portNumber = ResolvePortName(*options_.port, entries, roots, mappedPath);
    }
    line.baudRate = options_.baudRate.value_or(line.baudRate);
    line.parity = options_.parity.value_or(line.parity);
    line.dataBits = options_.dataBits.value_or(line.dataBits);
    line.stopBits = options_.stopBits.value_or(line.stopBits);
    engine_.SetPortSettings(
        {line.portNumber, line.baudRate, line.parity, line.dataBits, line.stopBits});
    portName_ = "COM" + std::to_string(line.portNumber);
    comName_ = portName_;
    if (options_.simulate) {
        if (const CliError error = StartSimulator(entries); error != CliError::None) {
            return error;
        }
        mappedPath = simulator_->PortPath();
    }
    if (!mappedPath.empty()) {
        portName_ += " (" + mappedPath + ")";
    }
    portPath_ = mappedPath;
    entries_ = entries;
    engine_.SetPortOverrides(std::move(entries));
    return CliError::None;
}

CliError CCliRun::StartSimulator(std::vector<PortMapEntry>& entries) {
    SimHostOptions host;
    if (hooks_.simulatorOptions != nullptr) {
        host = *hooks_.simulatorOptions;
    } else {
        host.baudRate = engine_.PortSettings().baudRate;
        host.resetCode = DefaultResetCode();
    }
    char folder[] = "/tmp/calyx-cli-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return CliError::SimulatorFailed;
    }
    simulatorFolder_ = folder;
    host.linkPath = simulatorFolder_ + "/unit";
    simulator_ = std::make_unique<CPtyHost>(host);
    if (!simulator_->Start()) {
        return CliError::SimulatorFailed;
    }
    const std::uint16_t number = engine_.PortSettings().portNumber;
    SetEntry(entries, number, host.linkPath);
    if (hooks_.simulatorStarted) {
        hooks_.simulatorStarted(*simulator_);
    }
    return CliError::None;
}

void CCliRun::StartEngine() {
    {
        std::lock_guard<std::mutex> guard(notificationLock);
        notifications.clear();
    }
    engine_.ResetDeviceState();
    engine_.ResetLinkState();
    engine_.SetDeviceAddress(options_.address);
    engine_.SetPostFunction(RecordNotification);
    if (options_.trace) {
        traceFd.store(hooks_.traceFd);
        engine_.SetTraceFunction(WriteCliTraceLine);
    }
}

// The worker takes the list queued before it starts on its first pass; waking it as
// well would leave the wake event set and skip the first cyclic pause.
void CCliRun::LaunchWorker() {
    engine_.StartWorker();
    engineRunning_ = true;
}

void CCliRun::Shutdown() {
    if (engineRunning_) {
        engine_.StopCyclic();
        engine_.StopWorker();
        engine_.SetPostFunction(nullptr);
        engine_.SetTraceFunction(nullptr);
        engineRunning_ = false;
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

DeviceState CCliRun::CopyState() {
    std::lock_guard<std::mutex> guard(engine_.stateLock);
    return engine_.deviceState;
}

std::string CCliRun::LastReason() const {
    return LastAttemptReason(engine_);
}

int CCliRun::Fail(CliError error, const std::string& detail) {
    err_ << ErrorLine(error, detail) << '\n';
    return ExitStatus(error);
}

// A refused open names the group to join only when joining it would help.
// The error of a run that was not answered. The worker is stopped first: it owns the
// port, and the port's last error is read only once it is idle for good.
int CCliRun::FailRun(std::uintptr_t code) {
    Shutdown();
    const CliError error = OutcomeFailure(code, engine_.commPort.LastError());
    if (error == CliError::PortPermission || error == CliError::PortNotYours) {
        err_ << PermissionErrorLine(error, portName_,
                                    DescribePortOwnership(engine_.commPort.LastPath()))
             << '\n';
        return ExitStatus(error);
    }
    return Fail(error, error == CliError::NoAnswer ? portName_ + LastReason() : portName_);
}

bool CCliRun::RunOnce(const std::uint16_t* codes, std::int32_t listId, std::uintptr_t& code,
                      const ListArguments* arguments) {
    engine_.EnqueueOneShot(codes, &cliTarget, listId, arguments);
    if (engineRunning_) {
        engine_.WakeWorker();
    } else {
        LaunchWorker();
    }
    const Outcome outcome = WaitOutcome();
    code = outcome.arrived ? outcome.code : OUTCOME_ABORTED;
    return code == OUTCOME_DONE;
}

int CCliRun::Ports() {
    if (!engine_.commPort.ScanPorts()) {
        out_ << "no serial ports found\n";
        return EXIT_ANSWERED;
    }
    const std::vector<SerialDevice> devices =
        ListSerialDevices(entries_, hooks_.roots != nullptr ? *hooks_.roots : EnumerationRoots{});
    char entry[512];
    std::uint16_t position = 0;
    while (engine_.commPort.NextPortEntry(entry, &position)) {
        std::string name = entry;
        if (name.size() < 2) {
            continue;  // the lone flag after a name the scan could not place
        }
        const bool free = name.back() == '1';
        name.pop_back();
        const int number = ComNumberInFriendlyName(name);
        std::string path = "-";
        for (const SerialDevice& device : devices) {
            if (device.number == number) {
                path = device.path;
            }
        }
        out_ << name << '\t' << path << '\t' << "COM" << number << '\t'
             << (free ? "can be opened" : "cannot be opened") << '\n';
    }
    return EXIT_ANSWERED;
}

int CCliRun::Poll(unsigned groups, const std::uint16_t* codes, std::int32_t listId) {
    std::uintptr_t code = 0;
    if (!RunOnce(codes, listId, code)) {
        return FailRun(code);
    }
    const DeviceState state = CopyState();
    out_ << (options_.json ? DeviceJson(state, groups) : DeviceText(state, groups));
    out_.flush();
    return EXIT_ANSWERED;
}

bool CCliRun::PrintRun(CCsvLog& csv, const char* result, bool answered, std::string& failure) {
    const DeviceState state = CopyState();
    const std::string time = IsoLocalTimeNow();
    out_ << MonitorRow(time, result, answered ? &state : nullptr, '\t') << '\n';
    out_.flush();
    return csv.Write(MonitorRow(time, result, answered ? &state : nullptr, ',') + "\n", failure);
}

int CCliRun::Monitor() {
    CCsvLog csv(options_.csvFile, options_.csvAppend, MonitorHeader(',') + "\n");
    out_ << MonitorHeader('\t') << '\n';
    engine_.EnqueueCyclic(FULL_POLL, &cliTarget, LIST_FULL_POLL,
                          static_cast<std::int32_t>(options_.intervalMs));
    LaunchWorker();

    std::uint32_t runs = 0;
    bool answeredOnce = false;
    std::uintptr_t lastCode = OUTCOME_ABORTED;
    std::string csvFailure;
    while (options_.count == 0 || runs < options_.count) {
        const Outcome outcome = WaitOutcome();
        if (!outcome.arrived) {
            break;
        }
        lastCode = outcome.code;
        const bool answered = outcome.code == OUTCOME_DONE;
        answeredOnce = answeredOnce || answered;
        if (!answeredOnce &&
            (outcome.code == OUTCOME_NO_PORT || outcome.code == OUTCOME_OPEN_FAILED)) {
            break;  // a port that never worked: nothing to watch
        }
        if (!PrintRun(csv, RunResultName(outcome.code), answered, csvFailure)) {
            break;
        }
        ++runs;
        // As the main window does: the short poll once the full one went through, and
        // back to the full poll when the short one fails.
        if (answered && outcome.listId == LIST_FULL_POLL) {
            engine_.EnqueueCyclic(SHORT_POLL, &cliTarget, LIST_SHORT_POLL);
        } else if (!answered && outcome.listId == LIST_SHORT_POLL) {
            engine_.EnqueueCyclic(FULL_POLL, &cliTarget, LIST_FULL_POLL);
        }
    }
    if (!csvFailure.empty() || !csv.Close(csvFailure)) {
        Shutdown();
        return Fail(CliError::CsvWrite, csvFailure);
    }
    if (lastCode == OUTCOME_DONE) {
        return EXIT_ANSWERED;
    }
    return FailRun(lastCode);
}

int CCliRun::Eeprom() {
    std::uintptr_t code = 0;
    if (!RunOnce(FULL_POLL, LIST_FULL_POLL, code)) {
        return FailRun(code);
    }
    EepromImage image{};
    {
        std::lock_guard<std::mutex> guard(engine_.stateLock);
        BuildEepromImage(engine_.deviceState, image);
    }
    const FileResult result = WriteIntelHexFile(options_.eepromFile.c_str(), image);
    if (!result.Ok()) {
        return Fail(CliError::EepromWrite,
                    result.reason[0] != '\0' ? result.reason : options_.eepromFile);
    }
    out_ << "EEPROM image written to " << options_.eepromFile << '\n';
    return EXIT_ANSWERED;
}

// --- set ------------------------------------------------------------------------------

CliError CCliRun::CheckSecret(const std::string& file, const char* what, const char* key,
                              CliError wrong) {
    std::string secret;
    const std::string prompt = std::string("calyx-cli: ") + what + ": ";
    const SecretRead read = file.empty() ? ReadSecretFromTerminal(prompt.c_str(), secret)
                                         : ReadSecretFile(file, secret);
    if (read != SecretRead::Read) {
        WipeSecret(secret);
        refusal_ = read == SecretRead::Unsafe ? file : what;
        return read == SecretRead::Unsafe ? CliError::SecretFileUnsafe : CliError::SecretMissing;
    }
    const std::string settings = hooks_.programSettingsFile != nullptr
                                     ? std::string(hooks_.programSettingsFile)
                                     : RunningProgramPaths().settingsFile;
    if (KindOfFile(settings.c_str()) != FileKind::Regular) {
        WipeSecret(secret);
        refusal_ = settings;
        return CliError::SettingsMissing;
    }
    const char* section = wrong == CliError::PasswordWrong ? "Engineer" : "Factory";
    const bool matches = SecretMatches(settings, section, key, secret);
    WipeSecret(secret);
    return matches ? CliError::None : wrong;
}

// Parameter writes, the factory reset and the serial number need the engineer password;
// power, the self-test and the device number need none.
bool CCliRun::NeedsPermission() const {
    if (options_.command == "set" || options_.command == "apply") {
        return !options_.dryRun;
    }
    return IsControlCommand(options_.command) && NeedsPassword(options_.control.kind);
}

// The unit as the change record names it. Before the port is set up (a refused write)
// it is the one the command line or the settings file names.
RecordedUnit CCliRun::Unit() const {
    RecordedUnit unit;
    unit.address = options_.address;
    if (!comName_.empty()) {
        unit.name = comName_;
        unit.port = portPath_.empty() ? comName_ : portPath_;
        return unit;
    }
    const ConfiguredLine line = ReadConfigure(IniDocument::Load(options_.configFile));
    unit.name = options_.port.value_or("COM" + std::to_string(line.portNumber));
    unit.port = unit.name;
    return unit;
}

// A record that cannot be written does not undo the change: the user is told.
ChangeNote CCliRun::NoteFor() {
    return {record_, Unit(), options_.command};
}

// A refused write is recorded for every unit it was meant for.
void CCliRun::RecordRefusal(const std::string& reason) {
    const std::string asked = AskedText(options_);
    bool recorded = true;
    if (options_.units.empty()) {
        recorded = record_.Refuse(Unit(), options_.command, asked, reason);
    }
    for (const ExportUnit& unit : options_.units) {
        const RecordedUnit named{unit.name, unit.port,
                                 unit.address != 0 ? unit.address : options_.address};
        recorded = record_.Refuse(named, options_.command, asked, reason) && recorded;
    }
    if (!recorded) {
        err_ << "calyx-cli: warning: the refusal could not be written to the system log\n";
    }
}

// power and the device commands as asked; the factory reset carries the program
// settings' authorisation text.
ControlRequest CCliRun::ControlAsked() const {
    ControlRequest request = options_.control;
    if (options_.command == "power") {
        request.kind = ControlKind::Power;
        request.on = options_.power == "on";
    }
    if (request.kind == ControlKind::FactoryReset) {
        request.resetCode = ResetCodeFromSettings(hooks_.programSettingsFile != nullptr
                                                      ? std::string(hooks_.programSettingsFile)
                                                      : RunningProgramPaths().settingsFile);
    }
    return request;
}

// The codes only factory mode writes need the factory access code as well.
CliError CCliRun::CheckPermission() {
    if (const CliError error = CheckSecret(options_.passwordFile, "engineer password",
                                           "PASSWORD_HASH", CliError::PasswordWrong);
        error != CliError::None) {
        return error;
    }
    std::string factoryFields = options_.command == "serial-number" ? "serialNumber" : "";
    for (const Assignment& assignment : options_.settings) {
        if (assignment.parameter->factory) {
            factoryFields +=
                (factoryFields.empty() ? "" : ", ") + std::string(assignment.parameter->name);
        }
    }
    if (factoryFields.empty()) {
        return CliError::None;
    }
    refusal_ = factoryFields;
    return CheckSecret(options_.factoryCodeFile, "factory access code", "PURVIEW_HASH",
                       CliError::FactoryCodeWrong);
}

int CCliRun::Finish(const UnitResult& result) {
    out_ << result.output;
    out_.flush();
    if (result.unrecorded) {
        err_ << "calyx-cli: warning: the change could not be written to the system log\n";
    }
    if (result.outcome != OUTCOME_DONE) {
        return FailRun(result.outcome);
    }
    if (result.error != CliError::None) {
        Shutdown();
        return Fail(result.error, result.detail);
    }
    return EXIT_ANSWERED;
}

std::uintptr_t CCliRun::Run(const std::uint16_t* codes, std::int32_t listId,
                            const ListArguments* arguments) {
    std::uintptr_t code = 0;
    RunOnce(codes, listId, code, arguments);
    return code;
}

}  // namespace

void WriteCliTraceLine(const char* line, std::size_t length) {
    iovec parts[2] = {{const_cast<char*>(line), length}, {const_cast<char*>("\n"), 1}};
    const int fd = traceFd.load();
    if (fd >= 0 && ::writev(fd, parts, 2) != static_cast<ssize_t>(length + 1)) {
        traceFd.store(-1);  // a trace that cannot be written stops; the run goes on
    }
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliHooks& hooks) {
    CliOptions options;
    std::string problem;
    if (!ParseCliOptions(args, options, problem)) {
        err << ErrorLine(CliError::Usage, problem) << '\n';
        return ExitStatus(CliError::Usage);
    }
    if (options.help) {
        out << CLI_USAGE;
        return EXIT_ANSWERED;
    }
    if (options.version) {
        out << CLI_VERSION;
        return EXIT_ANSWERED;
    }
    if (options.command == "apply" &&
        !ReadProfile(options.profileFile, options.settings, problem)) {
        err << ErrorLine(CliError::Usage, problem) << '\n';
        return ExitStatus(CliError::Usage);
    }
    if (!options.configGiven) {
        // The graphical program's own file, so a port chosen in its Options is the default.
        options.configFile =
            ChooseConfigFile({}, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    }
    SignalScope signals;
    CCliRun run(options, out, err, hooks);
    return run.Execute();
}
