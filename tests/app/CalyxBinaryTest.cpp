// The real calyx program: started with --simulate on the offscreen platform, it comes
// up on the simulated unit and ends cleanly on SIGTERM and SIGINT, saving the port
// settings on the way out.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "IniFile.h"

namespace {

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
    calyx.setWorkingDirectory(work.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    calyx.setProcessEnvironment(environment);
    calyx.setProcessChannelMode(QProcess::SeparateChannels);
    calyx.setReadChannel(QProcess::StandardError);
    calyx.start(QStringLiteral(CALYX_BIN_DIR "/calyx"), {QStringLiteral("--simulate")});
    ASSERT_TRUE(calyx.waitForStarted(10000));

    QByteArray said;
    while (!said.contains("simulated unit on") && calyx.waitForReadyRead(10000))
        said += calyx.readAllStandardError();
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
                                           SignalCase{SIGINT, "SIGINT"}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
