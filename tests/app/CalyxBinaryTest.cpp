// The real calyx program: started with --simulate on the offscreen platform, it comes
// up on the simulated unit and ends cleanly on SIGTERM, SIGINT and SIGHUP, saving the port
// settings on the way out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "link/IniFile.h"

namespace {

QProcessEnvironment Offscreen() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Starts calyx in `folder` and collects its error output until it names the simulated
// unit (or stops saying anything).
QByteArray StartOnSimulatedUnit(QProcess& calyx, const QString& folder, const QStringList& args,
                                const QProcessEnvironment& environment = Offscreen()) {
    calyx.setWorkingDirectory(folder);
    calyx.setProcessEnvironment(environment);
    calyx.setReadChannel(QProcess::StandardError);
    calyx.start(QStringLiteral(CALYX_BIN_DIR "/calyx"), args);
    QByteArray said;
    if (!calyx.waitForStarted(10000)) return said;
    while (!said.contains("simulated unit on") && calyx.waitForReadyRead(10000))
        said += calyx.readAllStandardError();
    return said;
}

struct SignalCase {
    int signal;
    const char* name;
};

class CalyxBinaryTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CalyxBinaryTest, SimulatedRunEndsCleanlyOnTheSignal) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const std::string config = work.filePath(QStringLiteral("Config.ini")).toStdString();
    IniWrite(config, "Language", "LANGUAGE", "English");
    IniWrite(config, "Configure", "PORT", "COM3");

    QProcess calyx;
    const QByteArray said =
        StartOnSimulatedUnit(calyx, work.path(), {QStringLiteral("--simulate")});
    ASSERT_TRUE(said.contains("as COM3")) << said.toStdString();
    // Let the main window come up and its loop run before the signal.
    QTest::qWait(1500);
    ASSERT_EQ(calyx.state(), QProcess::Running) << calyx.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(calyx.processId()), GetParam().signal);
    ASSERT_TRUE(calyx.waitForFinished(15000));
    EXPECT_EQ(calyx.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(calyx.exitCode(), 0) << calyx.readAllStandardError().toStdString();
    EXPECT_EQ(IniRead(config, "Configure", "PORT"), "COM3");
    EXPECT_FALSE(IniRead(config, "Configure", "STOPBIT").empty()) << "port settings saved";
}

INSTANTIATE_TEST_SUITE_P(Signals, CalyxBinaryTest,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return std::string(param.param.name);
                         });

// A fresh install: no Config.ini at all. The language follows the locale and the port
// settings written at the end hold a rate a port can run at.
TEST(CalyxFirstRun, TakesTheLanguageFromTheLocaleAndNeverWritesRateZero) {
    const struct {
        const char* lang;
        const char* language;
    } cases[] = {{"en_US.UTF-8", "English"}, {"zh_CN.UTF-8", "Chinese"}, {"C", "English"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        QProcessEnvironment environment = Offscreen();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
        // A start from the menu: no Config.ini in the folder, the per-user one is made.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path());

        QProcess calyx;
        const QByteArray said =
            StartOnSimulatedUnit(calyx, work.path(), {QStringLiteral("--simulate")}, environment);
        ASSERT_TRUE(said.contains("simulated unit on")) << said.toStdString();
        QTest::qWait(1500);
        ASSERT_EQ(calyx.state(), QProcess::Running) << calyx.readAllStandardError().toStdString();
        const qint64 pid = calyx.processId();
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        ASSERT_TRUE(calyx.waitForFinished(15000));
        EXPECT_EQ(calyx.exitCode(), 0) << calyx.readAllStandardError().toStdString();

        const std::string config = work.filePath(QStringLiteral("calyx/Config.ini")).toStdString();
        EXPECT_EQ(IniRead(config, "Language", "LANGUAGE"), c.language);
        EXPECT_EQ(IniRead(config, "Configure", "BAUDRATE"), "9600");
    }
}

// With Config.ini a folder (the same holds in a read-only folder) or a FIFO the program
// starts without blocking, and the settings cannot be saved at exit: it says so on
// stderr and in a message box, which a second signal closes, and ends with status 1.
struct UnsavableCase {
    const char* name;
    bool fifo;
    const char* reason;
};

class CalyxBinarySave : public ::testing::TestWithParam<UnsavableCase> {};

TEST_P(CalyxBinarySave, UnsavedSettingsAreReportedBeforeTheProgramEnds) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString config = work.filePath(QStringLiteral("Config.ini"));
    if (GetParam().fifo)
        ASSERT_EQ(::mkfifo(QFile::encodeName(config).constData(), 0644), 0);
    else
        ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("Config.ini")));

    QProcess calyx;
    QByteArray said = StartOnSimulatedUnit(calyx, work.path(), {QStringLiteral("--simulate")});
    QTest::qWait(1500);
    ASSERT_EQ(calyx.state(), QProcess::Running) << said.toStdString();

    ::kill(static_cast<pid_t>(calyx.processId()), SIGTERM);
    while (!said.contains("settings not saved") && calyx.waitForReadyRead(10000))
        said += calyx.readAllStandardError();
    EXPECT_TRUE(
        said.contains(QByteArray("calyx: settings not saved to Config.ini: ") + GetParam().reason))
        << said.toStdString();
    // The message box holds the program until it is closed.
    EXPECT_FALSE(calyx.waitForFinished(1000));
    ASSERT_EQ(calyx.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(calyx.processId()), SIGTERM);
    if (!calyx.waitForFinished(15000)) calyx.kill();
    EXPECT_EQ(calyx.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(calyx.exitCode(), 1) << calyx.readAllStandardError().toStdString();
    QFileInfo left(config);
    EXPECT_EQ(left.isDir(), !GetParam().fifo);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigKinds, CalyxBinarySave,
    ::testing::Values(UnsavableCase{"folder", false, "it is a folder, not a file"},
                      UnsavableCase{"fifo", true, "it is a FIFO, not a regular file"}),
    [](const ::testing::TestParamInfo<UnsavableCase>& param) {
        return std::string(param.param.name);
    });

// Runs calyx to its end with no display in the environment.
struct ShortRun {
    int status;
    QByteArray out;
};

QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

ShortRun RunToEnd(const QStringList& args) {
    QProcess calyx;
    calyx.setProcessEnvironment(WithoutDisplay());
    calyx.start(QStringLiteral(CALYX_BIN_DIR "/calyx"), args);
    if (!calyx.waitForFinished(15000)) {
        calyx.kill();
        calyx.waitForFinished();
        return {-1, {}};
    }
    return {calyx.exitCode(), calyx.readAllStandardOutput()};
}

TEST(CalyxCommandLine, VersionHelpAndUsageErrors) {
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--version")}, 0, "calyx " CALYX_VERSION "\n"},
        {{QStringLiteral("--help")}, 0, "64 usage error"},
        {{QStringLiteral("--no-such-option")}, 64, ""},
        {{QStringLiteral("stray")}, 64, ""},
        {{QStringLiteral("--config")}, 64, ""},
    };
    for (const auto& c : cases) {
        const ShortRun run = RunToEnd(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.out.contains(c.says)) << run.out.toStdString();
    }
}

// Qt's own options reach Qt (they were refused before), and --config names the settings
// file wherever the program was started.
TEST(CalyxCommandLine, QtOptionsAndConfigFile) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("elsewhere")));
    const QString config = work.filePath(QStringLiteral("unit.ini"));
    IniWrite(config.toStdString(), "Language", "LANGUAGE", "English");
    IniWrite(config.toStdString(), "Configure", "PORT", "COM4");

    QProcess calyx;
    const QByteArray said =
        StartOnSimulatedUnit(calyx, work.filePath(QStringLiteral("elsewhere")),
                             {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                              QStringLiteral("-style"), QStringLiteral("Fusion"),
                              QStringLiteral("--simulate"), QStringLiteral("--config=") + config},
                             WithoutDisplay());
    ASSERT_TRUE(said.contains("as COM4")) << said.toStdString();
    QTest::qWait(1000);
    ASSERT_EQ(calyx.state(), QProcess::Running) << said.toStdString();
    ::kill(static_cast<pid_t>(calyx.processId()), SIGTERM);
    ASSERT_TRUE(calyx.waitForFinished(15000));
    EXPECT_EQ(calyx.exitCode(), 0) << calyx.readAllStandardError().toStdString();
    EXPECT_FALSE(IniRead(config.toStdString(), "Configure", "STOPBIT").empty());
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("elsewhere/Config.ini"))));
}

}  // namespace
