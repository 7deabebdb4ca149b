// calyx: the desktop tool. Its own options are read with QCommandLineParser after
// QApplication has taken Qt's standard ones (-platform, -style, ...).
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#ifdef CALYX_HAVE_QTDBUS
#include <QDBusConnection>
#endif
#include <QFile>
#include <QFontDatabase>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#ifdef CALYX_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "app/CalyxApp.h"
#include "app/ProgramLocations.h"
#include "app/TraceFile.h"
#include "shell/AppGlobals.h"
#include "shell/EmptyCaption.h"
#include "shell/ProgramSettings.h"

namespace {

// The same status for a usage error in all three programs.
constexpr int EXIT_USAGE = 64;

constexpr const char* DESCRIPTION =
    "Workbench tool for one TEC air-conditioning unit on a serial line.\n"
    "Qt's standard options (-platform NAME, -style NAME, -reverse, ...) are taken as well.\n"
    "Exit status: 0 normal end, 1 the program could not start or its settings were not\n"
    "saved, 64 usage error (the same for calyx-cli and calyx-sim).";

struct Options {
    QCommandLineOption simulate{QStringLiteral("simulate"),
                                QStringLiteral("Start with the simulated unit on the configured "
                                               "COM port.")};
    QCommandLineOption setPassword{
        QStringLiteral("set-engineer-password"),
        QStringLiteral("Store a new engineer password (asked twice, not echoed).")};
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Read and write the settings FILE (default: "
                                             "Config.ini in the working folder when there is "
                                             "one, else $XDG_CONFIG_HOME/calyx/Config.ini, by "
                                             "default ~/.config/calyx/Config.ini)."),
                              QStringLiteral("FILE")};
    QCommandLineOption trace{QStringLiteral("trace"),
                             QStringLiteral("Write every frame sent and received, with a time "
                                            "stamp in milliseconds, and why each failed "
                                            "attempt failed, to FILE."),
                             QStringLiteral("FILE")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this text.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the program's version.")};

    void AddTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QString::fromLatin1(DESCRIPTION));
        parser.addOptions({simulate, setPassword, config, trace, help, version});
    }
};

bool HasDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// fontconfig reads its configuration and font caches on first use, which the first
// window waits for; a thread does it while the application connects to the display.
// At a lower priority: with two cores it would otherwise take turns with the connection
// and the X server, which the window waits for more. (On Linux a thread has a priority
// of its own.)
constexpr int FONT_WARM_UP_NICENESS = 10;

std::thread WarmUpFonts() {
#ifdef CALYX_HAVE_FONTCONFIG
    return std::thread([] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), FONT_WARM_UP_NICENESS);
        FcInit();
    });
#else
    return {};
#endif
}

// Two things the first window waits for are begun by helpers while the GUI thread
// builds it: Qt's font database, read at the first font, and the connection to the
// session bus, which the accessibility bridge makes when the first widget is made and
// waits for. (A connection asked for from any thread is the application's one.)
class FirstWindowHelpers {
public:
    FirstWindowHelpers()
        : fonts_([] { QFontDatabase::families(); })
#ifdef CALYX_HAVE_QTDBUS
          ,
          sessionBus_([] { QDBusConnection::sessionBus(); })
#endif
    {
    }
    ~FirstWindowHelpers() {
        fonts_.join();
        if (sessionBus_.joinable()) sessionBus_.join();
    }
    FirstWindowHelpers(const FirstWindowHelpers&) = delete;
    FirstWindowHelpers& operator=(const FirstWindowHelpers&) = delete;

private:
    std::thread fonts_;
    std::thread sessionBus_;
};

void Print(std::FILE* out, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), out);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display only a QCoreApplication can be made: enough for --help, --version
    // and --set-engineer-password, and to say why the window cannot come up.
    const bool display = HasDisplay(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (display) {
        std::thread fonts = WarmUpFonts();
        app = std::make_unique<QApplication>(argc, argv);
        if (fonts.joinable()) fonts.join();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Calyx"));

    QCommandLineParser parser;
    const Options options;
    options.AddTo(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        Print(stderr, QStringLiteral("calyx: ") + parser.errorText() +
                          QStringLiteral(" (see calyx --help)\n"));
        return EXIT_USAGE;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr, QStringLiteral("calyx: unexpected argument: ") +
                          parser.positionalArguments().first() +
                          QStringLiteral(" (see calyx --help)\n"));
        return EXIT_USAGE;
    }
    if (parser.isSet(options.help)) {
        Print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(options.version)) {
        std::fputs("calyx " CALYX_VERSION "\n", stdout);
        return 0;
    }
    CalyxOptions calyxOptions;
    if (parser.isSet(options.config)) {
        const QString file = parser.value(options.config);
        if (file.isEmpty()) {
            std::fputs("calyx: --config needs a file name (see calyx --help)\n", stderr);
            return EXIT_USAGE;
        }
        calyxOptions.configFile = QFile::encodeName(file).toStdString();
    }

    if (parser.isSet(options.setPassword)) {
        InitProgramFiles();
        return RunSetEngineerPassword();
    }

    if (!display) {
        std::fputs(
            "calyx: no display available; try the headless front end: "
            "calyx-cli --simulate monitor\n",
            stderr);
        return 1;
    }
    KeepEmptyCaptionsEmpty();
    const std::string traceFile = QFile::encodeName(parser.value(options.trace)).toStdString();
    std::string failure;
    if (parser.isSet(options.trace) && !StartTraceFile(traceFile, failure)) {
        std::fprintf(stderr, "calyx: cannot write the trace file %s\n", failure.c_str());
        return 1;
    }
    calyxOptions.simulate = parser.isSet(options.simulate);
    int status = 0;
    {
        const FirstWindowHelpers helpers;
        CCalyxApp calyx(calyxOptions);
        status = calyx.InitInstance();
    }
    if (!FinishTraceFile(failure))
        std::fprintf(stderr, "calyx: trace file %s not completely written: %s\n", traceFile.c_str(),
                     failure.c_str());
    return status;
}
