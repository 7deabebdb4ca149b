// Which Config.ini the desktop program uses: --config, else one in the working folder,
// else the per-user file under $XDG_CONFIG_HOME (or ~/.config); and what it says when
// its program settings file is missing. The real program runs on the offscreen platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "app/ProgramLocations.h"
#include "link/IniFile.h"

namespace {

// Runs the test body in `folder` as the working directory.
class InFolder {
public:
    explicit InFolder(const QString& folder) : saved_(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~InFolder() { QDir::setCurrent(saved_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    QString saved_;
};

TEST(ChooseConfigFile, FollowsTheOptionTheWorkingFolderAndTheUserFolder) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    InFolder inside(work.path());
    struct Case {
        const char* option;
        const char* xdg;
        const char* home;
        const char* expected;
    } const cases[] = {
        {"", "/x/config", "/home/u", "/x/config/calyx/Config.ini"},
        {"", nullptr, "/home/u", "/home/u/.config/calyx/Config.ini"},
        {"", "", "/home/u", "/home/u/.config/calyx/Config.ini"},
        {"", "relative/config", "/home/u", "/home/u/.config/calyx/Config.ini"},
        {"", nullptr, nullptr, "Config.ini"},
        {"/tmp/unit7.ini", "/x/config", "/home/u", "/tmp/unit7.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseConfigFile(c.option, c.xdg, c.home), c.expected)
            << "xdg " << (c.xdg ? c.xdg : "(unset)") << ", option " << c.option;

    // A folder kept per unit: its Config.ini wins over the per-user one.
    QFile local(work.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.close();
    EXPECT_EQ(ChooseConfigFile("", "/x/config", "/home/u"), "Config.ini");
    EXPECT_EQ(ChooseConfigFile("other.ini", "/x/config", "/home/u"), "other.ini");
}

struct ProgramRun {
    QByteArray said;
    int exitCode = -1;
};

// Starts `program` --simulate with `arguments` in `folder` under `home`, waits until
// the main window is up, ends it with SIGTERM.
ProgramRun RunUntilTerminated(const QString& program, const QStringList& arguments,
                              const QString& folder, const QString& home, const QString& xdg) {
    QProcess calyx;
    calyx.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    if (xdg.isEmpty())
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    else
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg);
    calyx.setProcessEnvironment(environment);
    calyx.setReadChannel(QProcess::StandardError);
    calyx.start(program, QStringList{QStringLiteral("--simulate")} + arguments);
    ProgramRun run;
    if (!calyx.waitForStarted(10000)) return run;
    while (!run.said.contains("simulated unit on") && calyx.waitForReadyRead(10000))
        run.said += calyx.readAllStandardError();
    QTest::qWait(1500);
    ::kill(static_cast<pid_t>(calyx.processId()), SIGTERM);
    if (!calyx.waitForFinished(15000)) calyx.kill();
    calyx.waitForFinished(5000);
    run.said += calyx.readAllStandardError();
    run.exitCode = calyx.exitStatus() == QProcess::NormalExit ? calyx.exitCode() : -1;
    return run;
}

const QString CALYX = QStringLiteral(CALYX_BIN_DIR "/calyx");

class ConfigLocation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid() && home.isValid()); }
    std::string Path(const QTemporaryDir& dir, const char* name) const {
        return QFile::encodeName(dir.filePath(QString::fromUtf8(name))).toStdString();
    }
    QTemporaryDir work;  // the working folder (no Config.ini unless a test puts one)
    QTemporaryDir home;
};

// Started from the menu (working folder without Config.ini): the settings go to the
// per-user file, created with its folders on the way out, and are read back next time.
TEST_F(ConfigLocation, WithoutALocalFileTheSettingsFollowTheUser) {
    const std::string xdgFile = Path(home, "xdg/calyx/Config.ini");
    ProgramRun first =
        RunUntilTerminated(CALYX, {}, work.path(), home.path(), home.filePath("xdg"));
    ASSERT_EQ(first.exitCode, 0) << first.said.toStdString();
    EXPECT_FALSE(IniRead(xdgFile, "Configure", "STOPBIT").empty()) << first.said.toStdString();
    EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("Config.ini"))));

    IniWrite(xdgFile, "Configure", "PORT", "COM4");
    ProgramRun second =
        RunUntilTerminated(CALYX, {}, work.path(), home.path(), home.filePath("xdg"));
    EXPECT_TRUE(second.said.contains("as COM4")) << second.said.toStdString();

    // No XDG_CONFIG_HOME: ~/.config/calyx.
    ProgramRun plain = RunUntilTerminated(CALYX, {}, work.path(), home.path(), {});
    ASSERT_EQ(plain.exitCode, 0) << plain.said.toStdString();
    EXPECT_FALSE(IniRead(Path(home, ".config/calyx/Config.ini"), "Configure", "STOPBIT").empty());
}

TEST_F(ConfigLocation, ALocalFileAndTheOptionComeFirst) {
    const std::string local = Path(work, "Config.ini");
    IniWrite(local, "Configure", "PORT", "COM5");
    ProgramRun fromFolder = RunUntilTerminated(CALYX, {}, work.path(), home.path(), {});
    EXPECT_TRUE(fromFolder.said.contains("as COM5")) << fromFolder.said.toStdString();
    EXPECT_FALSE(IniRead(local, "Configure", "STOPBIT").empty());
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral(".config/calyx/Config.ini"))));

    const std::string named = Path(home, "unit6.ini");
    IniWrite(named, "Configure", "PORT", "COM6");
    ProgramRun withOption =
        RunUntilTerminated(CALYX, {QStringLiteral("--config"), QString::fromStdString(named)},
                           work.path(), home.path(), {});
    ASSERT_EQ(withOption.exitCode, 0) << withOption.said.toStdString();
    EXPECT_TRUE(withOption.said.contains("as COM6")) << withOption.said.toStdString();
    EXPECT_FALSE(IniRead(named, "Configure", "STOPBIT").empty());
}

// A copy of the program outside the build tree with its language files installed but
// no program settings: it says so, and still runs and ends cleanly.
TEST_F(ConfigLocation, AMissingProgramSettingsFileIsReported) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/calyx/Language")));
    const QString copy = prefix.filePath(QStringLiteral("bin/calyx"));
    ASSERT_TRUE(QFile::copy(CALYX, copy));
    for (const char* name : {"English.ini", "Chinese.ini"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(CALYX_BIN_DIR "/Language/") + name,
                                prefix.filePath(QStringLiteral("share/calyx/Language/")) + name));
    IniWrite(Path(work, "Config.ini"), "Language", "LANGUAGE", "English");

    ProgramRun run = RunUntilTerminated(copy, {}, work.path(), home.path(), {});
    EXPECT_EQ(run.exitCode, 0) << run.said.toStdString();
    EXPECT_TRUE(run.said.contains("program settings file")) << run.said.toStdString();
    EXPECT_TRUE(run.said.contains("is missing")) << run.said.toStdString();
}

}  // namespace
