// calyx: the desktop tool. Options:
//   --simulate                 run against the built-in simulated unit
//   --config FILE              the settings file instead of the usual Config.ini
//   --set-engineer-password    store a new engineer password (asked on the terminal)
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/CalyxApp.h"
#include "app/ProgramLocations.h"
#include "shell/AppGlobals.h"
#include "shell/EmptyCaption.h"
#include "shell/ProgramSettings.h"

namespace {

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: calyx [--simulate] [--config FILE]\n"
        "  or:  calyx --set-engineer-password\n"
        "\n"
        "The desktop workbench for one thermoelectric air-conditioning unit on a serial\n"
        "line: readings, alarms, parameters, curves and the unit's tests.\n"
        "\n"
        "Options:\n"
        "  --simulate               start with the simulated unit on the configured COM port\n"
        "  --config FILE            settings file (default: Config.ini in the working folder\n"
        "                           when there is one, else $XDG_CONFIG_HOME/calyx/Config.ini,\n"
        "                           by default ~/.config/calyx/Config.ini)\n"
        "  --set-engineer-password  store a new engineer password (asked twice, not echoed)\n",
        out);
}

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    CalyxOptions options;
    bool setPassword = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0) {
            options.simulate = true;
        } else if (std::strcmp(argv[i], "--config") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("calyx: --config needs a file name\n", stderr);
                PrintUsage(stderr);
                return 2;
            }
            options.configFile = argv[++i];
        } else if (std::strcmp(argv[i], "--set-engineer-password") == 0) {
            setPassword = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "calyx: unknown option %s\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
    }

    if (setPassword) {
        QCoreApplication app(argc, argv);
        InitProgramFiles();
        return RunSetEngineerPassword();
    }

    if (!HasDisplay()) {
        std::fputs(
            "calyx: no display available; try the headless front end: "
            "calyx-cli --simulate monitor\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Calyx"));
    KeepEmptyCaptionsEmpty();
    CCalyxApp calyx(options);
    return calyx.InitInstance();
}
