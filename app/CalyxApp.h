#pragma once
// The application object: port settings around the main window's modal loop, the
// simulated unit for --simulate, and an orderly end on SIGTERM and SIGINT.

#include <memory>
#include <string>

class CCalyxDlg;
class QWidget;
class CPtyHost;

struct CalyxOptions {
    bool simulate = false;
    std::string configFile;  // --config; empty: see app/ProgramLocations.h
};

class CCalyxApp {
public:
    explicit CCalyxApp(CalyxOptions options);
    ~CCalyxApp();
    CCalyxApp(const CCalyxApp&) = delete;
    CCalyxApp& operator=(const CCalyxApp&) = delete;

    // Runs the program; returns the process exit status.
    int InitInstance();

private:
    bool StartSimulatedUnit();

    CalyxOptions options_;
    std::unique_ptr<CPtyHost> simulatedUnit_;
};

// SIGTERM and SIGINT close the open dialogs and then the main window, as its close box
// would. The signals are caught from InstallTerminationSignals on; they take effect
// once WatchTermination has named the main window and its loop runs.
bool InstallTerminationSignals();
void WatchTermination(CCalyxDlg* mainWindow);
// Closes every modal dialog above `mainWindow`, then the main window itself.
void CloseProgram(CCalyxDlg* mainWindow);
// Under X11 a repaint through shared memory waits for the server to have read the
// previous one (a round trip, so every clock tick woke the program twice); the window is
// small enough to send its pixels over the connection. Call before the application
// object is made; a QT_XCB_NO_MITSHM of the user's own is kept.
void RepaintWithoutSharedMemory();
// Saves the port settings; when they cannot be saved, says why on stderr and in a
// message box over `owner`, and returns false.
bool SaveSettingsAtExit(QWidget* owner);
