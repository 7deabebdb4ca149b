/*
 * Runs the program from loading its settings to its exit status, and turns termination signals
 * into an ordinary close of the window. InitInstance sets the order: signals, locations, port
 * settings, the optional simulated unit, then the main window's modal loop, saving and shutdown. A
 * signal handler may do very little, so it writes a byte to a pipe; a notifier in the Qt event
 * loop reads it and closes the dialogs from there.
 */
#include "app/CalyxApp.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "app/CalyxDlg.h"
#include "app/PortSettings.h"
#include "app/ProgramLocations.h"
#include "link/CommPort.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"
#include "shell/AppGlobals.h"
#include "shell/LanguageTables.h"
#include "shell/ProgramSettings.h"
#include "sim/PtyHost.h"

namespace {

// Read end first, write end second. A negative read end means that no pipe has been made yet.
int terminationPipe[2] = {-1, -1};

// Shared by all three signals and never cleared, so a SIGINT after a SIGTERM counts as the second
// request.
std::atomic<bool> terminationAsked{false};

// The first signal closes the window in order; a second one lets the link close its
// port without waiting for answers the unit still owes.
void OnTerminationSignal(int) {
    // exchange returns the old value: false for the first signal, true from the second on.
    if (terminationAsked.exchange(true)) CancelLineDrains();
    // write may change errno while the interrupted code is about to read its own.
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a pending request.
    [[maybe_unused]] const ssize_t written = write(terminationPipe[1], &byte, 1);
    errno = savedErrno;
}

bool OpenTerminationPipe() {
    if (terminationPipe[0] >= 0) return true;
    // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the
    // draining loop must end on an empty one.
    if (pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return true;
}

// Empties the pipe, because the notifier would fire again for any byte left in it. Several waiting
// signals thus become one close request.
void DrainTerminationPipe() {
    char buffer[16];
    while (read(terminationPipe[0], buffer, sizeof buffer) > 0) {
    }
}

// [Ports] entries stay; the configured COM number now leads to the simulated unit.
std::vector<PortMapEntry> PortsWithSimulatedUnit(std::uint16_t portNumber,
                                                 const std::string& path) {
    // The simulated entry replaces any configured one with its number. With COM3 simulated and
    // entries for 3 and 4 in the file, the result is the simulated 3 and the configured 4.
    std::vector<PortMapEntry> entries{{portNumber, path}};
    for (PortMapEntry& entry : PortOverridesFromIni(IniReadSection(configFile, "Ports")))
        if (entry.number != portNumber) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace

bool SaveSettingsAtExit(QWidget* owner) {
    const FileResult saved = SavePortSettings(DefaultLink());
    if (saved.Ok()) return true;
    // Written before the box opens, since exec waits until someone dismisses it.
    std::fprintf(stderr, "calyx: settings not saved to %s: %s\n", configFile.c_str(), saved.reason);
    QString text = LookupMessage("IDD_SETTINGS_a");
    text +=
        QStringLiteral("\n\n") + QDir::toNativeSeparators(QFile::decodeName(configFile.c_str()));
    text += QStringLiteral("\n(") + QString::fromLocal8Bit(saved.reason) + QStringLiteral(")");
    QMessageBox box(QMessageBox::Critical, LookupMessage("ERROR"), text, QMessageBox::Ok, owner);
    const QString okText = LookupString("IDOK");
    if (!okText.isEmpty()) box.button(QMessageBox::Ok)->setText(okText);
    box.exec();
    return false;
}

void CloseProgram(CCalyxDlg* mainWindow) {
    // Each nested modal loop must end before the main window's own loop can return.
    for (QWidget* previous = nullptr;;) {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog that refuses to close is still the active one on the next pass; comparing it
        // with the previous one ends the loop instead of repeating forever.
        if (modal == nullptr || modal == mainWindow || modal == previous) break;
        // With a message box over the port dialog, the box is rejected first, then the port
        // dialog. Their exec calls return only after this function has, innermost first.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        previous = modal;
    }
    if (mainWindow != nullptr) mainWindow->close();
}

bool InstallTerminationSignals() {
    // The pipe must exist before the handlers are installed, as they write to it.
    if (!OpenTerminationPipe()) {
        std::perror("calyx: termination pipe");
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // its terminal went away
    return true;
}

void WatchTermination(CCalyxDlg* mainWindow) {
    if (terminationPipe[0] < 0) return;
    // A signal caught before this point has left its byte in the pipe, so the notifier fires once
    // the loop runs. The main window owns the notifier.
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
        DrainTerminationPipe();
        CloseProgram(mainWindow);
    });
}

CCalyxApp::CCalyxApp(CalyxOptions options) : options_(options) {}

CCalyxApp::~CCalyxApp() {
    if (simulatedUnit_) simulatedUnit_->Stop();
}

// Needs the port settings loaded, as it takes the port number and baud rate from them. The
// override is set after Start, when the unit's path is asked for.
bool CCalyxApp::StartSimulatedUnit() {
    SimHostOptions host;
    const PortChoice choice = DefaultLink().PortSettings();
    const std::uint16_t portNumber = choice.portNumber;
    host.baudRate = choice.baudRate;
    host.resetCode = FactoryResetCode();
    simulatedUnit_ = std::make_unique<CPtyHost>(host);
    if (!simulatedUnit_->Start()) {
        std::fprintf(stderr, "calyx: cannot start the simulated unit: %s\n",
                     simulatedUnit_->Error().c_str());
        return false;
    }
    const std::string path = simulatedUnit_->PortPath();
    DefaultLink().SetPortOverrides(PortsWithSimulatedUnit(portNumber, path));
    std::fprintf(stderr, "calyx: simulated unit on %s as COM%u\n", path.c_str(),
                 static_cast<unsigned>(portNumber));
    return true;
}

int CCalyxApp::InitInstance() {
    InstallTerminationSignals();
    InitProgramLocations(options_.configFile);
    const bool settingsPresent = CheckProgramSettingsPresent();
    LoadPortSettings(DefaultLink());
    if (options_.simulate && !StartSimulatedUnit()) return 1;

    int status = 0;
    {
        CCalyxDlg mainWindow(DefaultLink());
        WatchTermination(&mainWindow);
        // The zero timer delays the message until the event loop runs, so it does not hold up the
        // window's start.
        if (!settingsPresent)
            QTimer::singleShot(0, &mainWindow,
                               [&mainWindow] { ShowMissingProgramSettings(&mainWindow); });
        if (mainWindow.DoModal() == DIALOG_INIT_FAILED) status = 1;
        // Saved also when the window was closed while polling.
        if (!SaveSettingsAtExit(&mainWindow)) status = 1;
        // A further StopWorkerThread call from the window's destructor returns at once.
        mainWindow.StopWorkerThread();
    }
    if (simulatedUnit_) simulatedUnit_->Stop();
    return status;
}
