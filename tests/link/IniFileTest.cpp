/*
 * Exercises the INI reading and writing functions against real files, each test in its own
 * temporary directory that is removed afterwards. A test puts raw bytes in place, calls the
 * function under test, then compares either the value read or the whole file byte for byte, so
 * line endings, comments and a byte-order mark count too. Table-driven tests reuse one path for
 * all their rows, so each row must set up the file afresh. Write tests also count directory
 * entries, which exposes leftover temporary files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "link/IniFile.h"

namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/calyx-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Only a name at this point: the file does not exist until a test creates it, which the
        // tests for missing files and FIFOs rely on.
        path_ = (dir_ / "Config.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Put(const std::string& content) const {
        // Truncation drops the previous row's content. The stream closes at the end of the
        // function, so all bytes are in the file before the code under test opens it.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string Get() const {
        // A missing file also gives an empty string, so an empty result does not prove that the
        // file exists.
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts the direct entries of any type, symbolic links included. A result of 1 after a write
    // means that only the settings file is there.
    std::size_t FilesInDir() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
    std::string path_;
};

struct ReadCase {
    const char* name;
    // A std::string, because one row has a NUL in its content; that row passes the length 10
    // explicitly, or the literal would end at "k=a".
    std::string file;
    const char* section;
    const char* key;
    std::string expected;  // "<fallback>" when the key must not be found
};

// The fallback text tells a missing key from an empty value: "PORT=" must give "", while a key
// found only in a second [A] section must give the fallback.
TEST_F(IniFileTest, ReadsFollowProfileRules) {
    const std::string longValue(300, 'x');
    const ReadCase cases[] = {
        {"plain", "[Configure]\nPORT=COM3\n", "Configure", "PORT", "COM3"},
        {"case-insensitive names", "[CONFIGURE]\nport=COM4\n", "configure", "Port", "COM4"},
        {"blanks trimmed", "  [ Configure ]  \n \tPORT \t=\t COM5 \t\n", "Configure", "PORT",
         "COM5"},
        {"CR LF endings", "[Configure]\r\nPORT=COM6\r\nBAUDRATE=9600\r\n", "Configure", "PORT",
         "COM6"},
        {"double quotes removed", "[Language]\nLANGUAGE=\" English \"\n", "Language", "LANGUAGE",
         " English "},
        {"single quotes removed", "[Language]\nLANGUAGE='x'\n", "Language", "LANGUAGE", "x"},
        {"one quote kept", "[Language]\nLANGUAGE=\"x\n", "Language", "LANGUAGE", "\"x"},
        {"empty value", "[Configure]\nPORT=\n", "Configure", "PORT", ""},
        {"value holds '='", "[A]\nk=a=b\n", "A", "k", "a=b"},
        {"first key wins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
        {"first section wins", "[A]\nj=1\n[A]\nk=2\n", "A", "k", "<fallback>"},
        {"key in other section", "[A]\nx=1\n[B]\nk=2\n", "A", "k", "<fallback>"},
        {"comment is not a key", "[A]\n;k=1\n", "A", "k", "<fallback>"},
        {"key before any section", "k=1\n[A]\n", "A", "k", "<fallback>"},
        {"no final newline", "[A]\nk=last", "A", "k", "last"},
        {"byte-order mark", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "1"},
        {"cut at 255", "[A]\nk=" + longValue + "\n", "A", "k", longValue.substr(0, 255)},
        {"NUL inside value", std::string("[A]\nk=a\0b\n", 10), "A", "k", std::string("a\0b", 3)},
        {"garbage lines", "\x01\x02[\xff\n=\n[A\n]]\n[A]\n\x80=\x81\nk=ok\n", "A", "k", "ok"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.file);
        EXPECT_EQ(IniRead(path_, c.section, c.key, "<fallback>"), c.expected);
    }
}

TEST_F(IniFileTest, RawReadIsUncutAndMissingFileReadsEmpty) {
    const std::string longValue(1000, 'y');
    Put("[A]\nk=\"" + longValue + "\"\n");
    // The file holds the value in double quotes, and the expected text has none: the raw read
    // lifts the length limit but still removes the quotes.
    EXPECT_EQ(IniReadRaw(path_, "A", "k"), longValue);
    EXPECT_EQ(IniRead(path_, "A", "k").size(), INI_VALUE_MAX);

    fs::remove(path_);
    EXPECT_EQ(IniRead(path_, "A", "k", "dflt"), "dflt");
    EXPECT_TRUE(IniReadSection(path_, "A").empty());
}

TEST_F(IniFileTest, HugeLinesAndBinaryFilesDoNotBreakReading) {
    std::string binary;
    // 131 is odd, so every run of 256 steps yields each byte value once; the data therefore holds
    // NULs, line ends, brackets and equals signs, and is the same on every run.
    for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 131) % 256);
    Put(binary);
    EXPECT_EQ(IniRead(path_, "A", "k", "none"), "none");
    // The three-million-character line has no '=' and stands between the header and the key, so
    // the reader must pass over it and still be in section A.
    Put("[A]\n" + std::string(3'000'000, 'z') + "\nk=1\n");
    EXPECT_EQ(IniRead(path_, "A", "k"), "1");
}

// The section is asked for as "ports" but written "Ports", while "com40" must come back in its own
// spelling. The comment line and the line without '=' yield no entry, and the list stops at
// [Other].
TEST_F(IniFileTest, SectionListsEntriesInFileOrder) {
    Put("[Ports]\n; simulator\nCOM5 = "
        "/dev/pts/7\ncom40=\"/dev/serial/by-id/x\"\nnoequals\n[Other]\nCOM6=/x\n");
    auto entries = IniReadSection(path_, "ports");
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"COM5", "/dev/pts/7"}));
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"com40", "/dev/serial/by-id/x"}));
}

struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// In the first row "  Port = COM1 ; old" becomes "  Port=COM7": indentation and key spelling stay,
// while the blanks around '=' and everything after it are replaced. A new key goes before the
// blank line that closes its section and takes the file's own line ending, which is also added to
// an unfinished last line.
TEST_F(IniFileTest, WritesChangeOneKeyAndKeepEverythingElse) {
    const WriteCase cases[] = {
        {"replace keeps comments, order and spelling",
         "; settings\n[configure]\n  Port = COM1 ; old\nBAUDRATE=9600\n[Unknown]\nx=1\n",
         "Configure", "PORT", "COM7",
         "; settings\n[configure]\n  Port=COM7\nBAUDRATE=9600\n[Unknown]\nx=1\n"},
        {"CR LF kept", "[Configure]\r\nPORT=COM1\r\nBAUDRATE=9600\r\n", "Configure", "BAUDRATE",
         "19200", "[Configure]\r\nPORT=COM1\r\nBAUDRATE=19200\r\n"},
        {"missing key goes after the section's last entry",
         "[Configure]\nPORT=COM1\n\n[Language]\nLANGUAGE=English\n", "Configure", "DATABIT", "8",
         "[Configure]\nPORT=COM1\nDATABIT=8\n\n[Language]\nLANGUAGE=English\n"},
        {"missing key, CR LF file, no final newline", "[A]\r\nk=1", "A", "j", "2",
         "[A]\r\nk=1\r\nj=2\r\n"},
        {"missing section appended", "[A]\nk=1\n", "Factory", "EEPROM", "x",
         "[A]\nk=1\n[Factory]\nEEPROM=x\n"},
        {"empty file", "", "Configure", "PORT", "COM2", "[Configure]\nPORT=COM2\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
        {"only the first section is changed", "[A]\nk=1\n[A]\nk=1\n", "a", "K", "9",
         "[A]\nk=9\n[A]\nk=1\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        ASSERT_TRUE(IniWrite(path_, c.section, c.key, c.value));
        EXPECT_EQ(Get(), c.after);
        // Reads back with the row's own spelling, so in the last row "a" and "K" must find the 9
        // stored under [A] and k.
        EXPECT_EQ(IniRead(path_, c.section, c.key), c.value);
    }
}

TEST_F(IniFileTest, WriteCreatesMissingFileAndLeavesNoTemporaryFiles) {
    ASSERT_TRUE(IniWrite(path_, "Configure", "PORT", "COM3"));
    ASSERT_TRUE(IniWrite(path_, "Configure", "BAUDRATE", "115200"));
    EXPECT_EQ(Get(), "[Configure]\nPORT=COM3\nBAUDRATE=115200\n");
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(IniFileTest, WriteKeepsModeAndSymbolicLink) {
    Put("[A]\nk=1\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    const std::string link = (dir_ / "link.ini").string();
    fs::create_symlink(path_, link);

    // Writes through the link: the link must remain a link and the new content must appear in the
    // file it points to. Replacing the link itself by a regular file would fail both checks.
    ASSERT_TRUE(IniWrite(link, "A", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Get(), "[A]\nk=2\n");
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-ID and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, UnwritableInputIsRefusedAndFileUntouched) {
    const std::string before = "[A]\nk=1\n";
    Put(before);
    // Each of these four inputs would break the line format: a line break in the value would start
    // a new section, '=' in the key would move the split, ']' would end the header early, and an
    // empty key names nothing.
    EXPECT_FALSE(IniWrite(path_, "A", "k", "2\n[Injected]\nx=y"));
    EXPECT_FALSE(IniWrite(path_, "A", "k=j", "2"));
    EXPECT_FALSE(IniWrite(path_, "A]", "k", "2"));
    EXPECT_FALSE(IniWrite(path_, "A", "", "2"));
    EXPECT_EQ(Get(), before);

    EXPECT_FALSE(IniWrite((dir_ / "missing-folder" / "x.ini").string(), "A", "k", "1"));
    EXPECT_FALSE(IniWrite(dir_.string(), "A", "k", "1"));  // a folder, not a file
    // Still one entry, so the failed writes created neither the missing folder nor a temporary
    // file.
    EXPECT_EQ(FilesInDir(), 1u);
}

// Runs `read` in a child; true when it finished within two seconds (a FIFO opened for
// reading would wait for a writer for ever).
bool FinishesQuickly(const std::function<void()>& read) {
    const pid_t child = ::fork();
    // The child leaves through _exit, so it never returns into the test and runs no TearDown,
    // which would delete the directory the parent is still using.
    if (child == 0) {
        read();
        ::_exit(0);
    }
    // 200 polls with 10 ms of sleep after each make up the two seconds.
    for (int waited = 0; waited < 200; ++waited) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is running. A child ended by a signal
        // gives false, so a crash does not pass as finishing.
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status);
        ::usleep(10'000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reached only after the child has been killed and reaped, so no blocked process outlives the
    // test.
    return false;
}

TEST_F(IniFileTest, OnlyRegularFilesAreReadAndNoneBlocks) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
    // No process opens the FIFO for writing, so a plain blocking open would hang here; the child
    // process keeps that from stalling the whole test run.
    EXPECT_TRUE(FinishesQuickly([&] { EXPECT_EQ(IniRead(path_, "A", "k", "none"), "none"); }));
    EXPECT_TRUE(
        FinishesQuickly([&] { EXPECT_TRUE(IniDocument::Load(path_).Section("A").empty()); }));
    EXPECT_EQ(IniRead("/dev/null", "A", "k", "none"), "none");
    EXPECT_EQ(IniRead(dir_.string(), "A", "k", "none"), "none");
}

TEST_F(IniFileTest, OneDocumentAnswersEveryKeyOfItsFile) {
    Put("[Configure]\nPORT=COM3\nBAUDRATE=9600\n[Ports]\nCOM3=/dev/ttyUSB0\n");
    const IniDocument document = IniDocument::Load(path_);
    fs::remove(path_);  // read once: later questions do not go back to the file
    EXPECT_EQ(document.Read("configure", "port"), "COM3");
    EXPECT_EQ(document.Read("Configure", "BAUDRATE"), "9600");
    EXPECT_EQ(document.Read("Configure", "DATABIT", "8"), "8");
    EXPECT_EQ(document.Section("Ports").size(), 1u);
    // A default-constructed document answers like an empty file, with the caller's fallback.
    EXPECT_EQ(IniDocument().Read("Configure", "PORT", "none"), "none");
}

// The file is never replaced by something that is not a file of settings; a device
// node or FIFO in its place stays what it is.
TEST_F(IniFileTest, WriteRefusesTargetsThatAreNotRegularFiles) {
    struct Case {
        const char* name;
        mode_t type;
    };
    for (const Case c : {Case{"fifo", S_IFIFO}, Case{"null-device", S_IFCHR}}) {
        SCOPED_TRACE(c.name);
        if (c.type == S_IFCHR) {
            if (::geteuid() != 0) continue;  // only root makes device nodes
            ASSERT_EQ(::mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        } else {
            ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
        }
        const FileResult result = IniWriteValues(path_, {{"A", "k", "1"}});
        EXPECT_EQ(result.error, FileError::NotRegularFile) << result.reason;
        struct stat info {};
        // lstat examines the entry itself without following a link, so a node swapped for a link
        // would be noticed.
        ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_EQ(FilesInDir(), 1u);
        // Frees the name for the next case, since mkfifo and mknod fail when the path already
        // exists.
        fs::remove(path_);
    }
}

TEST_F(IniFileTest, SeveralKeysGoInOneReplacementAndKeepTheMode) {
    Put("[Configure]\nPORT=COM1\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    const FileResult result =
        IniWriteValues(path_, {{"Configure", "PORT", "COM4"}, {"Configure", "BAUDRATE", "19200"}});
    ASSERT_TRUE(result.Ok()) << result.reason;
    EXPECT_EQ(Get(), "[Configure]\nPORT=COM4\nBAUDRATE=19200\n");
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The first pair is valid and the second has '=' in its key. The call must refuse both, so
    // PORT stays COM4 and does not become COM5.
    EXPECT_FALSE(
        IniWriteValues(path_, {{"Configure", "PORT", "COM5"}, {"Configure", "k=", "1"}}).Ok());
    EXPECT_EQ(Get(), "[Configure]\nPORT=COM4\nBAUDRATE=19200\n")
        << "nothing written when one value is bad";
}

TEST_F(IniFileTest, LongestFileNameCanBeWritten) {
    // 251 characters plus ".ini" make 255, the usual Linux limit for one file name. A temporary
    // name formed by adding to this one would be too long to create.
    const std::string path = (dir_ / (std::string(251, 'c') + ".ini")).string();
    ASSERT_TRUE(IniWrite(path, "A", "k", "1"));
    EXPECT_EQ(IniRead(path, "A", "k"), "1");
    EXPECT_EQ(FilesInDir(), 1u);
}

}  // namespace
