// Program settings: codes and password checked against salted hashes only, a new
// password stored as a hash, the authorisation text read as is, and the shipped file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <iostream>
#include <sstream>

#include "link/IniFile.h"
#include "shell/AppGlobals.h"
#include "shell/ProgramSettings.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

class ProgramSettings : public ::testing::Test {
protected:
    void SetUp() override {
        path = QFile::encodeName(dir.path() + "/calyx-settings.ini").toStdString();
        SetProgramSettingsPath(path);
    }
    void TearDown() override { SetProgramSettingsPath({}); }

    static QByteArray Text(const std::string& name) {
        QFile file(QString::fromStdString(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray FileText() const { return Text(path); }
    static QByteArray PasswordFileText() { return Text(EngineerPasswordPath()); }

    QTemporaryDir dir;
    std::string path;
};

TEST_F(ProgramSettings, PasswordIsStoredAsASaltedHashAndVerifiedExactly) {
    EXPECT_FALSE(VerifyEngineerPassword("Tq7x"));  // no file yet
    const mode_t savedMask = ::umask(077);         // as sudo may leave it: users must still read it
    const bool stored = SetEngineerPassword("Tq7x");
    ::umask(savedMask);
    ASSERT_TRUE(stored);
    struct stat info {};
    ASSERT_EQ(::stat(EngineerPasswordPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const QByteArray text = PasswordFileText();
    EXPECT_FALSE(text.contains("Tq7x"));
    EXPECT_TRUE(text.contains("$argon2id$"));
    EXPECT_TRUE(VerifyEngineerPassword("Tq7x"));
    EXPECT_FALSE(VerifyEngineerPassword("tq7x"));  // letter case counts
    EXPECT_FALSE(VerifyEngineerPassword("Tq7x "));
    EXPECT_FALSE(VerifyEngineerPassword(""));
    // Setting the same password again gives a different (salted) hash.
    const std::string first = IniRead(EngineerPasswordPath(), "Engineer", "PASSWORD_HASH");
    ASSERT_TRUE(SetEngineerPassword("Tq7x"));
    EXPECT_NE(IniRead(EngineerPasswordPath(), "Engineer", "PASSWORD_HASH"), first);
}

// The settings file is the package's conffile: setting a password leaves it as shipped,
// and its hash is the fallback while no password was set here.
TEST_F(ProgramSettings, SetPasswordLeavesTheShippedSettingsAndItsDefaultAsFallback) {
    ASSERT_TRUE(SetEngineerPassword("dflt"));
    const std::string shipped = IniRead(EngineerPasswordPath(), "Engineer", "PASSWORD_HASH");
    ASSERT_EQ(::unlink(EngineerPasswordPath().c_str()), 0);
    ASSERT_TRUE(IniWrite(path, "Engineer", "PASSWORD_HASH", shipped));
    EXPECT_EQ(EngineerPasswordPath(), dir.path().toStdString() + "/engineer-password.ini");
    EXPECT_TRUE(VerifyEngineerPassword("dflt"));

    const QByteArray before = FileText();
    ASSERT_TRUE(SetEngineerPassword("n3w"));
    EXPECT_EQ(FileText(), before);
    EXPECT_TRUE(VerifyEngineerPassword("n3w"));
    EXPECT_FALSE(VerifyEngineerPassword("dflt"));

    ASSERT_EQ(::unlink(EngineerPasswordPath().c_str()), 0);
    EXPECT_TRUE(VerifyEngineerPassword("dflt"));
}

TEST_F(ProgramSettings, RejectsEmptyAndOverlongPasswordsAndKeepsTheOldOne) {
    ASSERT_TRUE(SetEngineerPassword("12345678"));
    EXPECT_FALSE(SetEngineerPassword(""));
    EXPECT_FALSE(SetEngineerPassword("123456789"));
    EXPECT_TRUE(VerifyEngineerPassword("12345678"));
}

TEST_F(ProgramSettings, AccessCodesCheckAgainstTheirOwnHashes) {
    IniWrite(path, "Factory", "PURVIEW_HASH", "not a hash");
    EXPECT_FALSE(CheckFactoryCode("not a hash"));  // garbage never matches
    EXPECT_FALSE(CheckEepromCode(""));
    // The password's hash does not open the factory codes.
    ASSERT_TRUE(SetEngineerPassword("abc"));
    EXPECT_FALSE(CheckFactoryCode("abc"));
    EXPECT_FALSE(CheckEepromCode("abc"));
    IniWrite(path, "Factory", "EEPROM_HASH",
             IniRead(EngineerPasswordPath(), "Engineer", "PASSWORD_HASH"));
    EXPECT_TRUE(CheckEepromCode("abc"));
    EXPECT_FALSE(CheckEepromCode("ABC"));
}

TEST_F(ProgramSettings, FactoryResetCodeIsReadAsIsAndCutTo31) {
    EXPECT_EQ(FactoryResetCode(), "");
    IniWrite(path, "Device", "FACTORY_RESET_CODE", std::string(40, 'k'));
    EXPECT_EQ(FactoryResetCode(), std::string(31, 'k'));
}

TEST_F(ProgramSettings, CommandLineAsksTwiceAndStoresOnlyWhenBothAgree) {
    std::streambuf* saved = std::cin.rdbuf();
    std::istringstream differ("first1\nfirst2\n");
    std::cin.rdbuf(differ.rdbuf());
    EXPECT_NE(RunSetEngineerPassword(), 0);
    EXPECT_FALSE(VerifyEngineerPassword("first1"));
    std::istringstream agree("s3cret\ns3cret\n");
    std::cin.rdbuf(agree.rdbuf());
    EXPECT_EQ(RunSetEngineerPassword(), 0);
    std::istringstream tooLong("123456789\n123456789\n");
    std::cin.rdbuf(tooLong.rdbuf());
    EXPECT_NE(RunSetEngineerPassword(), 0);
    std::cin.rdbuf(saved);
    EXPECT_TRUE(VerifyEngineerPassword("s3cret"));
}

// The installed folder belongs to root (/etc/calyx). A user who cannot write it is told
// that changing the password needs root, before being asked for one. Run as another
// user in a child process: root may write anywhere.
TEST_F(ProgramSettings, CommandLineSaysItNeedsRootForAFileItCannotWrite) {
    ASSERT_TRUE(SetEngineerPassword("0ld"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    ASSERT_EQ(::chmod(EngineerPasswordPath().c_str(), 0444), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(RunSetEngineerPassword());
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("needs root"), std::string::npos) << said;
    EXPECT_EQ(said.find("password ("), std::string::npos) << "asked for a password: " << said;
    EXPECT_TRUE(VerifyEngineerPassword("0ld"));
}

TEST(ShippedProgramSettings, HoldHashesAndAWellFormedResetCode) {
    const std::string shipped =
        QFile::encodeName(ShippedBinDir() + "/calyx-settings.ini").toStdString();
    for (const auto& [section, key] :
         {std::pair{"Factory", "PURVIEW_HASH"}, std::pair{"Factory", "EEPROM_HASH"},
          std::pair{"Engineer", "PASSWORD_HASH"}})
        EXPECT_EQ(IniRead(shipped, section, key).rfind("$argon2id$", 0), 0u) << key;
    const QString code = QString::fromStdString(IniRead(shipped, "Device", "FACTORY_RESET_CODE"));
    EXPECT_TRUE(QRegularExpression("^[0-9a-z]{12}$").match(code).hasMatch()) << code.toStdString();
    // The default path is the program's folder.
    const QString saved = programDir;
    programDir = ShippedBinDir();
    SetProgramSettingsPath({});
    EXPECT_EQ(ProgramSettingsPath(), shipped);
    EXPECT_EQ(FactoryResetCode(), code.toStdString());
    programDir = saved;
}

}  // namespace
