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
// Saves the port settings; when they cannot be saved, says why on stderr and in a
// message box over `owner`, and returns false.
bool SaveSettingsAtExit(QWidget* owner);
