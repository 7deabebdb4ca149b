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

#include "cli/CliErrors.h"
#include "cli/CliOptions.h"
#include "cli/CliPorts.h"
#include "cli/CliSecrets.h"
#include "cli/ExportCommand.h"
#include "cli/ParameterPlan.h"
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
constexpr std::uint16_t SET_PARAMETER = 0x6049;
constexpr std::uint16_t REMOTE_CONTROL[] = {0x6045, 0};
constexpr std::uint16_t SWITCH_READ[] = {0x6043, 0};
constexpr std::uint8_t ARG_POWER_ON = 0x10;
constexpr std::uint8_t ARG_POWER_OFF = 0x1F;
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
int cliTarget;  // its address names the CLI as the notification target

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
extern "C" void OnTerminationSignal(int) {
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

CliError OpenFailure(PortError error) {
    switch (error) {
        case PortError::Busy:
            return CliError::PortBusy;
        case PortError::NotASerialPort:
            return CliError::PortNotSerial;
        case PortError::BadSettings:
            return CliError::PortSettings;
        case PortError::NotPresent:
            return CliError::PortNotPresent;
        case PortError::Refused:
            return CliError::PortRefused;
        case PortError::HostUnreachable:
            return CliError::PortUnreachable;
        case PortError::TimedOut:
            return CliError::PortTimedOut;
        default:
            return CliError::PortCannotOpen;
    }
}

// The assignments in the order the block is written.
std::vector<const Assignment*> InWriteOrder(const std::vector<Assignment>& settings) {
    std::vector<const Assignment*> ordered;
    for (const std::uint8_t code : PARAMETER_WRITE_ORDER) {
        for (const Assignment& assignment : settings) {
            if (assignment.parameter->code == code) {
                ordered.push_back(&assignment);
            }
        }
    }
    return ordered;
}

// --- One run of the program ---------------------------------------------------------

class CCliRun {
public:
    CCliRun(const CliOptions& options, std::ostream& out, std::ostream& err, const CliHooks& hooks)
        : options_(options), out_(out), err_(err), hooks_(hooks) {}
    ~CCliRun() { Shutdown(); }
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
    int FailOpen(PortError error);
    // Runs a list once; false with the outcome code when it was not answered.
    bool RunOnce(const std::uint16_t* codes, std::int32_t listId, std::uintptr_t& code,
                 const ListArguments* arguments = nullptr);

    int Ports();
    int Poll(unsigned groups, const std::uint16_t* codes, std::int32_t listId);
    int Monitor();
    int Eeprom();
    int Set();
    int Power();
    CliError CheckPermission();
    CliError CheckSecret(const std::string& file, const char* what, const char* key,
                         CliError wrong);
    void PrintPlan(const DeviceState& unit, const std::vector<const Assignment*>& ordered,
                   const std::vector<std::uint8_t>& codes);
    int WriteParameters(const DeviceState& planned, const std::vector<std::uint8_t>& codes);
    int ReportCutWrite(const DeviceState& held, const std::vector<std::uint8_t>& codes);
    bool PrintRun(CCsvLog& csv, const char* result, bool answered, std::string& failure);
    DeviceState CopyState();
    std::string LastReason() const;

    const CliOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    const CliHooks& hooks_;
    std::string portName_;               // "COMn" or "COMn (/path)"
    std::vector<PortMapEntry> entries_;  // the COM mapping in use
    std::unique_ptr<CPtyHost> simulator_;
    std::string simulatorFolder_;
    CLinkEngine engine_;   // this run's own link, apart from the GUI's default one
    std::string refusal_;  // set: what a refused permission names
    bool engineRunning_ = false;
};

int CCliRun::Execute() {
    if (const CliError error = CheckConfigFile(); error != CliError::None) {
        return Fail(error, options_.configFile);
    }
    if (options_.command == "export") {
        traceFd.store(hooks_.traceFd);
        return RunExport(options_, out_, err_, hooks_, interrupted);
    }
    // A write is refused before anything goes on the line.
    if (options_.command == "set" && !options_.dryRun) {
        if (const CliError error = CheckPermission(); error != CliError::None) {
            return Fail(error, refusal_);
        }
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
    if (options_.command == "set") {
        return Set();
    }
    if (options_.command == "power") {
        return Power();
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
    if (options_.simulate) {
        if (const CliError error = StartSimulator(entries); error != CliError::None) {
            return error;
        }
        mappedPath = simulator_->PortPath();
    }
    if (!mappedPath.empty()) {
        portName_ += " (" + mappedPath + ")";
    }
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

// " (last attempt: validation failed: CHKSUM)", or nothing when no attempt failed.
std::string CCliRun::LastReason() const {
    const AttemptResult last = engine_.LastAttemptFailure();
    if (last.failure == AttemptFailure::None) {
        return {};
    }
    char reason[96];
    DescribeAttemptFailure(last, reason, sizeof reason);
    return std::string(" (last attempt: ") + reason + ")";
}

int CCliRun::Fail(CliError error, const std::string& detail) {
    err_ << ErrorLine(error, detail) << '\n';
    return ExitStatus(error);
}

// A refused open names the group to join only when joining it would help.
int CCliRun::FailOpen(PortError error) {
    if (error != PortError::NotInGroup && error != PortError::PermissionDenied) {
        return Fail(OpenFailure(error), portName_);
    }
    const CliError why =
        error == PortError::NotInGroup ? CliError::PortPermission : CliError::PortNotYours;
    err_ << PermissionErrorLine(why, portName_, DescribePortOwnership(engine_.commPort.LastPath()))
         << '\n';
    return ExitStatus(why);
}

// The error of a run that was not answered. The worker is stopped first: it owns the
// port, and the port's last error is read only once it is idle for good.
int CCliRun::FailRun(std::uintptr_t code) {
    Shutdown();
    switch (code) {
        case OUTCOME_NO_PORT:
            return Fail(CliError::PortNotPresent, portName_);
        case OUTCOME_OPEN_FAILED:
            return FailOpen(engine_.commPort.LastError());
        case OUTCOME_ABORTED:
            return Fail(CliError::Aborted, portName_);
        default:
            return Fail(CliError::NoAnswer, portName_ + LastReason());
    }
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

// Parameter writes need the engineer password; the codes only factory mode writes need
// the factory access code as well.
CliError CCliRun::CheckPermission() {
    if (const CliError error = CheckSecret(options_.passwordFile, "engineer password",
                                           "PASSWORD_HASH", CliError::PasswordWrong);
        error != CliError::None) {
        return error;
    }
    std::string factoryFields;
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

int CCliRun::Set() {
    std::uintptr_t code = 0;
    if (!RunOnce(PARAM_READ, LIST_PARAM_READ, code)) {
        return FailRun(code);
    }
    const DeviceState unit = CopyState();
    DeviceState planned = unit;
    for (const Assignment& assignment : options_.settings) {
        PutParameter(planned, *assignment.parameter, assignment.value);
    }
    // 0x8B goes before 0x8E, so 0x8E is taken in the mode the unit is put in.
    for (const Assignment& assignment : options_.settings) {
        std::string problem;
        if (!CarriedInMode(*assignment.parameter, planned.paramFlags, problem)) {
            Shutdown();
            return Fail(CliError::Usage, problem);
        }
    }
    const std::vector<const Assignment*> ordered = InWriteOrder(options_.settings);
    std::vector<std::uint8_t> codes;
    // The field itself is compared, not what 0x8E would carry now: a unit put into PID
    // mode keeps the pidSetPoint it had, whatever its coolOnPoint.
    for (const Assignment* a : ordered) {
        if (ParameterOf(unit, *a->parameter) != a->value) {
            codes.push_back(a->parameter->code);
        }
    }
    if (options_.dryRun) {
        PrintPlan(unit, ordered, codes);
        return EXIT_ANSWERED;
    }
    if (codes.empty()) {
        out_ << "the unit already holds these values; nothing was sent\n";
        return EXIT_ANSWERED;
    }
    return WriteParameters(planned, codes);
}

void CCliRun::PrintPlan(const DeviceState& unit, const std::vector<const Assignment*>& ordered,
                        const std::vector<std::uint8_t>& codes) {
    out_ << "name\tunit\tnew\tcode\n";
    for (const Assignment* a : ordered) {
        const SettableParameter& parameter = *a->parameter;
        const bool sent = std::find(codes.begin(), codes.end(), parameter.code) != codes.end();
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", parameter.code);
        out_ << parameter.name << '\t' << ParameterText(parameter, ParameterOf(unit, parameter))
             << '\t' << ParameterText(parameter, a->value) << '\t' << (sent ? code : "unchanged")
             << '\n';
    }
}

int CCliRun::WriteParameters(const DeviceState& planned, const std::vector<std::uint8_t>& codes) {
    ListArguments arguments{};
    std::uint16_t commands[MAX_LIST] = {};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        arguments.bytes[i] = codes[i];
        commands[i] = SET_PARAMETER;
    }
    arguments.values = planned;
    std::uintptr_t code = 0;
    const bool written = RunOnce(commands, LIST_PARAM_WRITE, code, &arguments);
    std::uintptr_t readCode = 0;
    if (!RunOnce(PARAM_READ, LIST_PARAM_READ, readCode)) {
        Shutdown();
        return Fail(written ? CliError::ReadBackFailed : CliError::WriteUnknown,
                    portName_ + LastReason());
    }
    const DeviceState held = CopyState();
    if (!written) {
        return ReportCutWrite(held, codes);
    }
    std::string differs;
    for (const Assignment& a : options_.settings) {
        const long now = ParameterOf(held, *a.parameter);
        out_ << a.parameter->name << '\t' << ParameterText(*a.parameter, now) << '\n';
        if (now != a.value) {
            differs += (differs.empty() ? "" : ", ") + std::string(a.parameter->name) + " (" +
                       ParameterText(*a.parameter, a.value) + " written, the unit holds " +
                       ParameterText(*a.parameter, now) + ")";
        }
    }
    out_.flush();
    if (!differs.empty()) {
        Shutdown();
        return Fail(CliError::NotHeld, differs);
    }
    return EXIT_ANSWERED;
}

// What the unit holds after a write that stopped part-way, field by field, of the
// fields that were to change.
int CCliRun::ReportCutWrite(const DeviceState& held, const std::vector<std::uint8_t>& codes) {
    std::string written;
    std::string notWritten;
    for (const Assignment* a : InWriteOrder(options_.settings)) {
        if (std::find(codes.begin(), codes.end(), a->parameter->code) == codes.end()) {
            continue;
        }
        std::string& list = ParameterOf(held, *a->parameter) == a->value ? written : notWritten;
        list += (list.empty() ? "" : ", ") + std::string(a->parameter->name);
    }
    Shutdown();
    return Fail(CliError::WriteCut,
                portName_ + "; written: " + (written.empty() ? "none" : written) +
                    "; not written: " + (notWritten.empty() ? "none" : notWritten));
}

// --- power ----------------------------------------------------------------------------

int CCliRun::Power() {
    const bool on = options_.power == "on";
    ListArguments arguments{};
    arguments.bytes[0] = on ? ARG_POWER_ON : ARG_POWER_OFF;
    std::uintptr_t code = 0;
    if (!RunOnce(REMOTE_CONTROL, LIST_DEVICE_CMD, code, &arguments) ||
        !RunOnce(SWITCH_READ, LIST_DEVICE_CMD, code)) {
        return FailRun(code);
    }
    const bool off = (CopyState().statusBits & ST_SYSTEM_OFF) != 0;
    if (off == on) {
        Shutdown();
        return Fail(CliError::NotHeld, std::string("systemOff is ") + (off ? "on" : "off"));
    }
    out_ << "the unit is " << options_.power << '\n';
    return EXIT_ANSWERED;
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
    SignalScope signals;
    CCliRun run(options, out, err, hooks);
    return run.Execute();
}
