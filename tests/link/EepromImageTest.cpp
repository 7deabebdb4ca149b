/*
 * Checks the path from deviceState to a file on disk: BuildEepromImage lays the fields out as
 * bytes, RenderIntelHex turns those bytes into text records, and WriteIntelHexFile puts that text
 * at a path. The image tests start from a reset deviceState and compare exact bytes and
 * characters. The file tests build one default image in a private temporary folder and then
 * provoke failures: missing or read-only folders, a size limit, a killed process, odd targets.
 * After a write they usually check the target's content and the folder's listing too, so a
 * leftover temporary file counts as a failure.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/DeviceState.h"
#include "link/EepromImage.h"

namespace {

namespace fs = std::filesystem;

// Decodes two digits per byte. Writing the bound as i + 1 keeps it from wrapping on an empty
// string, and an odd last digit is dropped.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Splits at CR LF only. A closing CR LF adds no empty last entry, and an unterminated tail is
// still returned, so callers that care about the final line end must check it themselves.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class EepromImageTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDeviceState(); }

    // The 0xEE fill exposes bytes that BuildEepromImage does not write: they would come back as
    // 0xEE instead of the zero the default image expects.
    static std::vector<std::uint8_t> Image() {
        EepromImage image;
        std::memset(image, 0xEE, sizeof image);
        BuildEepromImage(image);
        return {image, image + IMAGE_SIZE};
    }
};

TEST_F(EepromImageTest, DefaultImageByteForByte) {
    std::vector<std::uint8_t> expected(IMAGE_SIZE, 0);
    const auto place = [&](std::size_t offset, const std::string& hex) {
        const auto bytes = Bytes(hex);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(offset));
    };
    // Both 512-byte halves carry the same parameter block, so one set of literals is placed twice.
    // The bytes written after the loop appear once.
    for (const std::size_t base : {std::size_t{0}, std::size_t{512}}) {
        // Words are stored high byte first and negatives in two's complement: 11000 is 2AF8 and
        // -4000 is F060. After sixteen zero bytes, paramFlags 0D9F lands at offsets 21 and 22 of
        // the half.
        place(base + 1, "2AF8F060000000000000000000000000000000000D9F0000");
        place(base + 64,
              "05DC09C405DC01F405DC157C23280000000013882328"
              "09C40B540DAC0C8005A10005019000040014"
              "0505");
        // Starts with the alarm limits 5500 (157C) and -2000 (F830), goes on with the voltage and
        // current limits, and ends with overTempProtect, 8000 (1F40).
        place(base + 160, "157CF83016A815E00F3C10CC07D01F40");
    }
    place(133, "01002580");
    place(511, "5A");
    place(1020, "55AAA55A");
    EXPECT_EQ(Image(), expected);
}

TEST_F(EepromImageTest, FieldsLandAtTheirOffsets) {
    deviceState.switchTime = 0x1E;
    deviceState.highTempAlarm = -1;
    deviceState.hardwareVersion = 0x0207;
    deviceState.fanPoles = 0x000B;
    const auto image = Image();
    for (const std::size_t base : {std::size_t{0}, std::size_t{512}}) {
        // switchTime is stored twice in a row, so each half must show 0x1E in both bytes.
        EXPECT_EQ(image[base + 104], 0x1E);
        EXPECT_EQ(image[base + 105], 0x1E);
        EXPECT_EQ(image[base + 160], 0xFF);
        EXPECT_EQ(image[base + 161], 0xFF);
        // lowTempAlarm keeps its default of -2000, which is F830. It shows that the -1 written
        // just before it did not spill into the next word.
        EXPECT_EQ(image[base + 162], 0xF8);
        EXPECT_EQ(image[base + 163], 0x30);
        EXPECT_EQ(image[base + 24], 0x0B);
    }
    // hardwareVersion follows the ten name bytes, high byte first, and is checked in the second
    // half only.
    EXPECT_EQ(image[987], 0x02);
    EXPECT_EQ(image[988], 0x07);
}

TEST_F(EepromImageTest, DeviceNameContributesTenRawBytes) {
    std::strcpy(deviceState.deviceName, "TEC-UNIT-0042");
    auto image = Image();
    EXPECT_EQ(std::string(image.begin() + 977, image.begin() + 987), "TEC-UNIT-0");

    // Filling with asterisks first shows that the ten bytes are copied raw: after "AB" and its NUL
    // come seven leftover asterisks, not padding zeros.
    std::memset(deviceState.deviceName, '*', sizeof deviceState.deviceName);
    std::strcpy(deviceState.deviceName, "AB");
    image = Image();
    // The explicit length of 10 is needed because the expected text contains a NUL, where a plain
    // literal would end.
    EXPECT_EQ(std::string(image.begin() + 977, image.begin() + 987),
              std::string("AB\0*******", 10));
}

TEST_F(EepromImageTest, HexTextOfTheDefaultImage) {
    EepromImage image;
    BuildEepromImage(image);
    const std::string text = RenderIntelHex(image);
    ASSERT_EQ(text.size(), HEX_TEXT_SIZE);
    // Lines() accepts a last line without its line end, so the final CR LF is tested here.
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    const auto lines = Lines(text);
    // 1024 image bytes at 32 per record give 32 data records, and the end record makes 33.
    ASSERT_EQ(lines.size(), 33u);
    // The bytes before the checksum add up to 0x37E. The low byte is 7E, and 0x100 - 0x7E gives
    // the closing 82.
    EXPECT_EQ(lines[0],
              ":20400000002AF8F060000000000000000000000000000000000D9F00000000000000000082");
    // Record 31 starts at byte 992 (0x3E0), and addresses begin at 0x4000, hence 43E0.
    EXPECT_EQ(lines[31].substr(0, 9), ":2043E000");
    EXPECT_EQ(lines[31].substr(lines[31].size() - 10), "55AAA55ABF");
    EXPECT_EQ(lines[32], ":00000001FF");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 33);
}

TEST_F(EepromImageTest, EveryRecordSumsToZeroAndCarriesItsBytes) {
    deviceState.lowTempAlarm = -1234;
    // Bytes above 0x7F are negative where char is signed. They must still come out as two hex
    // digits each and count as 0 to 255 in the checksum.
    std::strcpy(deviceState.deviceName, "Unit\xC8\xFF");
    EepromImage image;
    BuildEepromImage(image);
    const auto lines = Lines(RenderIntelHex(image));
    for (std::size_t r = 0; r < 32; ++r) {
        const std::string& line = lines[r];
        // One colon plus two digits for each of 37 bytes: length, two address bytes, type, 32 data
        // bytes and checksum.
        ASSERT_EQ(line.size(), 75u);
        ASSERT_EQ(line[0], ':');
        EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << line;
        const auto bytes = Bytes(line.substr(1));
        unsigned sum = 0;
        for (const auto b : bytes) {
            sum += b;
        }
        EXPECT_EQ(sum % 256, 0u) << "record " << r;
        EXPECT_EQ(bytes[0], 0x20);
        EXPECT_EQ(bytes[1] << 8 | bytes[2], 0x4000 + 32 * static_cast<int>(r));
        EXPECT_EQ(bytes[3], 0x00);
        // Skips the four header bytes and leaves out the checksum, so just the 32 data bytes meet
        // their slice of the image.
        EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end() - 1, image + 32 * r));
    }
}

TEST_F(EepromImageTest, RenderNeedsRoomForTheWholeText) {
    EepromImage image;
    BuildEepromImage(image);
    std::vector<char> buffer(HEX_TEXT_SIZE + 1, '#');
    // One character short is refused with 0, and the first character shows that no partial text
    // was begun.
    EXPECT_EQ(RenderIntelHex(image, buffer.data(), HEX_TEXT_SIZE - 1), 0u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(RenderIntelHex(image, buffer.data(), buffer.size()), HEX_TEXT_SIZE);
    // The spare character stays '#': the text gets no terminating NUL, so callers must use the
    // returned length.
    EXPECT_EQ(buffer[HEX_TEXT_SIZE], '#');
}

class EepromFileTest : public EepromImageTest {
protected:
    void SetUp() override {
        EepromImageTest::SetUp();
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/calyx-eeprom-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        BuildEepromImage(image_);
    }

    // Restores write permission first, because a test may leave the folder read-only and an
    // ordinary user could then not remove its entries.
    void TearDown() override {
        ::chmod(folder_.c_str(), 0700);
        fs::remove_all(folder_);
    }

    // Hidden names are listed too, but in no fixed order, so callers compare at most one name or
    // just the count.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder_;
    EepromImage image_{};
};

TEST_F(EepromFileTest, WritesTheFileAndReplacesAnOldOne) {
    const fs::path target = folder_ / "Vost-20240131.hex";
    std::ofstream(target) << "old content";
    const FileResult result = WriteIntelHexFile(target.c_str(), image_);
    ASSERT_TRUE(result.Ok()) << result.reason;
    EXPECT_EQ(ReadFile(target), RenderIntelHex(image_));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Vost-20240131.hex"});
}

TEST_F(EepromFileTest, MissingFolderIsReportedAndNothingIsLeft) {
    const fs::path target = folder_ / "absent" / "dump.hex";
    const FileResult result = WriteIntelHexFile(target.c_str(), image_);
    EXPECT_EQ(result.error, FileError::FolderMissing);
    EXPECT_EQ(result.systemError, ENOENT);
    EXPECT_NE(std::string(result.reason).find(std::strerror(ENOENT)), std::string::npos)
        << result.reason;
    EXPECT_TRUE(FolderEntries().empty());

    // Here the parent exists but is a regular file, which must be reported like a folder that is
    // absent.
    std::ofstream(folder_ / "plain") << "x";
    EXPECT_EQ(WriteIntelHexFile((folder_ / "plain" / "dump.hex").c_str(), image_).error,
              FileError::FolderMissing);
}

TEST_F(EepromFileTest, EmptyPathIsAnError) {
    EXPECT_EQ(WriteIntelHexFile("", image_).error, FileError::EmptyPath);
    EXPECT_EQ(WriteIntelHexFile(nullptr, image_).error, FileError::EmptyPath);
}

// Root ignores folder permissions, so then the write runs in a child as an ordinary user.
TEST_F(EepromFileTest, ReadOnlyFolderIsReported) {
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    const std::string target = (folder_ / "dump.hex").string();
    if (::geteuid() != 0) {
        const FileResult result = WriteIntelHexFile(target.c_str(), image_);
        EXPECT_EQ(result.error, FileError::AccessDenied) << result.reason;
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user ID is dropped, the process may no longer change
            // its group. The child leaves through _exit so that it does not run the test program's
            // own shutdown.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(2);
            }
            const FileResult result = WriteIntelHexFile(target.c_str(), image_);
            ::_exit(result.error == FileError::AccessDenied && result.systemError == EACCES ? 0
                                                                                            : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong error, 2: could not drop root";
    }
    EXPECT_TRUE(FolderEntries().empty());
}

// A file size limit makes the write itself fail part-way, as a full disk does.
TEST_F(EepromFileTest, FailedWriteLeavesTheOldFileAndNoPartialOne) {
    const fs::path target = folder_ / "dump.hex";
    std::ofstream(target) << "previous dump";

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so that an ordinary user can raise it again. 1000 bytes is
    // less than the full text, so the write starts and then fails.
    small.rlim_cur = 1000;
    // By default SIGXFSZ would end the test process. Ignored, it lets the write fail with EFBIG
    // instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const FileResult result = WriteIntelHexFile(target.c_str(), image_);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result.error, FileError::DiskFull);
    EXPECT_EQ(result.systemError, EFBIG);
    EXPECT_EQ(ReadFile(target), "previous dump");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"dump.hex"});
}

// The writer's temporary file has no name until it is complete: a process killed while
// writing (here by the signal the size limit raises, part-way through the data) leaves
// the old file and nothing else.
volatile std::sig_atomic_t killSignal = SIGKILL;

// A handler receives no argument of its own, so the signal to send comes from killSignal. Both
// kill and getpid may be called inside a signal handler.
extern "C" void KillOnSizeLimit(int) {
    ::kill(::getpid(), killSignal);
}

TEST_F(EepromFileTest, KilledWriterLeavesTheOldFileAndNothingElse) {
    // Support for O_TMPFILE depends on the file system, so it is tried on the very folder the
    // writer will use.
    const int probe = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) {
        GTEST_SKIP() << folder_ << " makes no unnamed files: a named temporary file is used";
    }
    ::close(probe);
    const fs::path target = folder_ / "dump.hex";
    // SIGKILL cannot be caught, so no cleanup code can run in the child. SIGHUP covers a signal
    // that could be handled.
    for (const int signal : {SIGKILL, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::ofstream(target) << "previous dump";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            killSignal = signal;
            // An ignored SIGHUP is inherited from the parent process, and the child would then
            // survive its own signal.
            std::signal(SIGHUP, SIG_DFL);
            std::signal(SIGXFSZ, KillOnSizeLimit);
            const rlimit small{1000, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
                ::_exit(2);
            }
            // Returning from this call means the signal never ended the child. Status 3 reports
            // that, and 2 a limit that could not be set.
            WriteIntelHexFile(target.c_str(), image_);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(ReadFile(target), "previous dump");
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"dump.hex"});
    }
}

TEST_F(EepromFileTest, FolderInTheWayIsKeptWithItsContent) {
    const fs::path target = folder_ / "taken";
    fs::create_directory(target);
    std::ofstream(target / "keep") << "x";
    const FileResult result = WriteIntelHexFile(target.c_str(), image_);
    EXPECT_EQ(result.error, FileError::NotRegularFile);
    EXPECT_EQ(ReadFile(target / "keep"), "x");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"taken"});
}

// A target that is not a regular file is refused before anything is created: the rename
// would otherwise turn a FIFO or a device node (as root, /dev/null itself) into a file.
TEST_F(EepromFileTest, TargetThatIsNotARegularFileIsLeftAlone) {
    struct Case {
        const char* name;
        // Selects how the entry is made and is also the file type it must still have after the
        // refused write.
        mode_t type;
    };
    const Case cases[] = {{"fifo", S_IFIFO}, {"null-device", S_IFCHR}, {"folder", S_IFDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder_ / c.name;
        if (c.type == S_IFDIR) {
            fs::create_directory(target);
        } else if (c.type == S_IFCHR) {
            if (::geteuid() != 0) {
                continue;  // only root makes device nodes
            }
            ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        } else {
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        }
        const FileResult result = WriteIntelHexFile(target.c_str(), image_);
        EXPECT_EQ(result.error, FileError::NotRegularFile) << result.reason;
        EXPECT_NE(std::string(result.reason).find("not a"), std::string::npos) << result.reason;
        struct stat info {};
        // lstat looks at the entry itself, so a link put in its place would not pass for the
        // original.
        ASSERT_EQ(::lstat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        if (c.type == S_IFCHR) {
            EXPECT_EQ(info.st_rdev, makedev(1, 3));
        }
        fs::remove(target);
        EXPECT_TRUE(FolderEntries().empty());
    }
}

TEST_F(EepromFileTest, SymbolicLinkIsFollowedAndKept) {
    const fs::path real = folder_ / "real.hex";
    std::ofstream(real) << "old";
    // A relative link resolves against the folder that holds it, not the working directory. The
    // second link is absolute and points to a file that does not exist yet, which the write must
    // create.
    fs::create_symlink("real.hex", folder_ / "link.hex");
    fs::create_symlink(folder_ / "new.hex", folder_ / "dangling.hex");

    ASSERT_TRUE(WriteIntelHexFile((folder_ / "link.hex").c_str(), image_).Ok());
    ASSERT_TRUE(WriteIntelHexFile((folder_ / "dangling.hex").c_str(), image_).Ok());
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.hex"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.hex"));
    EXPECT_EQ(ReadFile(real), RenderIntelHex(image_));
    EXPECT_EQ(ReadFile(folder_ / "new.hex"), RenderIntelHex(image_));
    // Two links and the two files behind them: a leftover temporary file would make five.
    EXPECT_EQ(FolderEntries().size(), 4u);
}

TEST_F(EepromFileTest, ExistingFileKeepsItsMode) {
    const fs::path target = folder_ / "private.hex";
    std::ofstream(target) << "old";
    // A replacement is a new file and does not inherit this mode by itself, so the writer has to
    // carry 0600 over.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(WriteIntelHexFile(target.c_str(), image_).Ok());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(target), RenderIntelHex(image_));
}

// Root rewriting a user's file (sudo calyx-cli eeprom ~user/unit.hex) leaves it the
// user's; an ordinary writer keeps what it may.
TEST_F(EepromFileTest, ReplacementKeepsTheOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root gives files to others";
    }
    const fs::path target = folder_ / "unit.hex";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(target.c_str(), 02640), 0);  // a change of owner would clear set-group-ID
    const FileResult result = WriteIntelHexFile(target.c_str(), image_);
    ASSERT_TRUE(result.Ok()) << result.reason;
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 23456u);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    EXPECT_EQ(ReadFile(target), RenderIntelHex(image_));

    // The user's own file in a group the user is not in: the group cannot be kept.
    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    ASSERT_EQ(::chown(target.c_str(), 65534, 0), 0);
    // Truncates the existing file instead of replacing it, so the owner just set stays.
    std::ofstream(target) << "old";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root's supplementary groups must go too, or the child might still belong to group 0 and
        // be allowed to keep it. All three calls need root, so setuid comes last.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(WriteIntelHexFile(target.c_str(), image_).Ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write failed, 2: could not drop root";
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Only owner and content are checked here, since the write must succeed even though the group
    // is lost.
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(ReadFile(target), RenderIntelHex(image_));
}

// The temporary file's name must fit wherever the target's does (names up to 255 bytes).
TEST_F(EepromFileTest, LongestFileNamesCanBeWritten) {
    for (const std::size_t length : {246u, 255u}) {
        // Four characters go to ".hex", so 242 or 251 letters bring the name to exactly 246 or 255
        // bytes.
        const fs::path target = folder_ / (std::string(length - 4, 'v') + ".hex");
        const FileResult result = WriteIntelHexFile(target.c_str(), image_);
        ASSERT_TRUE(result.Ok()) << length << ": " << result.reason;
        EXPECT_EQ(ReadFile(target), RenderIntelHex(image_));
        fs::remove(target);
        EXPECT_TRUE(FolderEntries().empty());
    }
}

}  // namespace
