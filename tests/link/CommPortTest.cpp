/*
 * Runs the serial port class against pseudo-terminals, so that opening, locking, transfer, hang-up
 * and scanning go through the real kernel without hardware. The test holds one end of the pair and
 * the port opens the other, through a path mapped to a COM number. Outcomes are read from the
 * port's return values, its public fields and LastError. The tests at the end need no port: they
 * check the mapping of errno values and the computed termios settings on plain data.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/CommPort.h"
#include "link/CommPortPosix.h"

namespace fs = std::filesystem;

namespace {

// The far end of a pseudo-terminal: the port opens its slave side.
class PtyPeer {
public:
    // The slave side can be opened only after grantpt and unlockpt, hence the order. A failure at
    // any step leaves the path empty, which Ok() reports.
    PtyPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof name) == 0)
            slavePath_ = name;
    }
    ~PtyPeer() { HangUp(); }
    // The object owns its descriptor; a copy would close the same number a second time.
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool Ok() const { return master_ >= 0 && !slavePath_.empty(); }
    const std::string& SlavePath() const { return slavePath_; }
    // Closing the master is what the port sees as a hang-up. Resetting to -1 lets a test call this
    // early and the destructor call it again without effect.
    void HangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    // The text must go out in one write. A failed ASSERT leaves only this method, so the calling
    // test runs on, marked as failed.
    void Send(const std::string& text) const {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Collects `length` bytes, giving up after a generous while.
    std::string Receive(std::size_t length) const {
        std::string got;
        char chunk[4096];
        while (got.size() < length) {
            pollfd entry{master_, POLLIN, 0};
            // The limit of 5 s applies to each wait, not to the whole call. What arrived so far is
            // returned, so that the caller's comparison shows the partial text.
            if (::poll(&entry, 1, 5000) <= 0) break;
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            // A read takes whatever is queued, so the result can be longer than the length asked
            // for.
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

// Only [Ports] entries count, so no test touches the machine's own serial ports.
class CommPortTest : public ::testing::Test {
protected:
    // Tests start with the peer mapped as port 5 and the port still closed. If the peer is not
    // usable, the fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(peer_.Ok());
        Use(port_, 5, peer_.SlavePath());
    }
    void TearDown() override { port_.Close(); }  // the destructor leaves the port as it is
    // Static and given the port, so that tests can prepare further ports beside the fixture's. A
    // later SetPortOverrides replaces this mapping instead of adding to it: the scan of two ports
    // below finds no third entry for port 5.
    static void Use(CCommPort& port, std::uint16_t number, const std::string& path) {
        port.SetEnumerationRoots({"", "/dev"});
        port.SetPortOverrides({{number, path}});
        port.portNumber = number;
    }
    static std::vector<std::string> Entries(const CCommPort& port) {
        std::vector<std::string> entries;
        char entry[256];
        // The cursor belongs to the caller: NextPortEntry moves it on with each entry it returns.
        std::uint16_t position = 0;
        while (port.NextPortEntry(entry, &position)) entries.emplace_back(entry);
        // Asking once more after the end must give the same answer.
        EXPECT_FALSE(port.NextPortEntry(entry, &position));
        return entries;
    }

    PtyPeer peer_;
    CCommPort port_;
};

TEST_F(CommPortTest, OpenTwiceOpensOnceAndCloseReleases) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    EXPECT_EQ(port_.LastError(), PortError::None);
    const int first = port_.handle;
    EXPECT_GE(first, 0);

    // The first descriptor is still in use, so one opened beside it would have a different number.
    port_.Open();
    EXPECT_EQ(port_.handle, first);
    EXPECT_EQ(port_.isOpen, 1);

    port_.Close();
    EXPECT_EQ(port_.isOpen, 0);
    EXPECT_EQ(port_.handle, -1);
    // F_GETFD changes nothing and fails only because the number no longer refers to an open file.
    EXPECT_EQ(::fcntl(first, F_GETFD), -1);  // the descriptor really went
    port_.Close();
    EXPECT_EQ(port_.handle, -1);

    port_.Open();  // and the line can be taken again after the close
    EXPECT_EQ(port_.isOpen, 1);
}

// A pseudo-terminal always reports 8 data bits without parity; the framing flags
// themselves are checked on TermiosLine below.
TEST_F(CommPortTest, LineIsRawAtTheChosenRate) {
    port_.baudRate = 19200;
    // stopBits is a code, not a count: as the table in FramingFlags shows, 0 means one stop bit,
    // while 1 and 2 both set CSTOPB.
    port_.stopBits = 2;
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    termios line{};
    ASSERT_EQ(::tcgetattr(port_.handle, &line), 0);
    EXPECT_TRUE(line.c_cflag & CSTOPB);
    // ECHO would send received characters back to the device, ICANON would hold them until a line
    // end, and ISIG would turn control characters into signals.
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG), 0u);
    // IXON would swallow the flow control characters and ICRNL would turn the CR that ends a frame
    // into LF.
    EXPECT_EQ(line.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
}

TEST_F(CommPortTest, EveryRateOpensAndZeroKeepsTheLineUp) {
    for (std::uint32_t rate :
         {110u, 9600u, 14400u, 28800u, 43000u, 56000u, 57600u, 128000u, 256000u}) {
        SCOPED_TRACE(rate);
        port_.baudRate = rate;
        port_.Open();
        ASSERT_EQ(port_.isOpen, 1);
        // Read back as a plain number, since several of these rates, 14400 for one, have no
        // termios constant to compare with.
        EXPECT_EQ(CurrentBaudRate(port_.handle), rate);
        port_.Close();
    }
    // For termios a speed of zero means hanging up the line, so a zero setting must leave some
    // other rate in place.
    port_.baudRate = 0;
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    EXPECT_NE(CurrentBaudRate(port_.handle), 0u);
}

TEST_F(CommPortTest, WriteReachesTheFarEndAndReadReturnsWhatArrived) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    const std::string frame = "~21016042E00200FD35\r";
    EXPECT_EQ(port_.Write(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(peer_.Receive(frame.size()), frame);

    // Eight characters, three of which a cooked terminal would alter or consume: CR, LF, and DEL,
    // the usual erase character.
    peer_.Send("~2101\r\n\x7f");
    ASSERT_TRUE(port_.WaitReceive(2000));
    char buffer[1000];
    std::uint32_t count = 0;
    // The bytes may arrive over several reads. A read that returns false ends the loop, so a lost
    // byte shows as a short string rather than a hang.
    std::string got;
    while (got.size() < 8 && port_.Read(buffer, &count)) got.append(buffer, count);
    EXPECT_EQ(got, "~2101\r\n\x7f");  // raw: no CR/LF translation
}

TEST_F(CommPortTest, ReadTakesAtMostAThousandQueuedCharacters) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    peer_.Send(std::string(1500, 'a'));
    ASSERT_TRUE(port_.WaitReceive(2000));
    // Larger than the limit of 1000, so that a read that took too much would fail the check below
    // instead of running past the buffer.
    std::vector<char> buffer(2000, '\0');
    std::uint32_t total = 0;
    std::uint32_t count = 0;
    // 1500 characters need at least two reads; the total shows that nothing was dropped between
    // them.
    while (total < 1500 && port_.Read(buffer.data(), &count)) {
        EXPECT_LE(count, 1000u);
        total += count;
    }
    EXPECT_EQ(total, 1500u);
}

TEST_F(CommPortTest, ReadAndWaitWithoutTrafficReturnFalse) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    char buffer[1000];
    // Starts at a value other than 0 to prove that the failing Read itself resets it.
    std::uint32_t count = 99;
    EXPECT_FALSE(port_.WaitReceive(50));
    EXPECT_FALSE(port_.Read(buffer, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(CommPortTest, WriteDiscardsWhatWaitedUnread) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    peer_.Send("stale answer");
    // Waiting first proves that the old bytes have reached the port. Otherwise they could arrive
    // after the write and be found by the wait below.
    ASSERT_TRUE(port_.WaitReceive(2000));
    // Discarding before sending keeps a late answer to an earlier request from being taken for the
    // answer to this one.
    EXPECT_EQ(port_.Write("x", 1), 1u);
    EXPECT_FALSE(port_.WaitReceive(50));
}

TEST_F(CommPortTest, WriteThatCannotFinishReturnsZero) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    // Far more than a pseudo-terminal buffers while nobody reads the other end.
    std::vector<char> flood(4 << 20, 'f');
    // The terminal takes some of the 4 MiB before it fills up, yet the result is 0 and not a
    // partial count. LastError gives the reason.
    EXPECT_EQ(port_.Write(flood.data(), static_cast<std::uint32_t>(flood.size())), 0u);
    EXPECT_EQ(port_.LastError(), PortError::TimedOut);
}

// The port is configured but never opened; Read still has to set the count to 0.
TEST_F(CommPortTest, NotOpenMeansNothingWrittenOrRead) {
    char buffer[1000];
    std::uint32_t count = 7;
    EXPECT_EQ(port_.Write("x", 1), 0u);
    EXPECT_FALSE(port_.Read(buffer, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(port_.WaitReceive(10));
}

TEST_F(CommPortTest, SecondOwnerIsTurnedAwayAndScanFlagsThePortBusy) {
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    CCommPort other;
    // Same number and same path as the fixture's port, so only the ownership of the line can make
    // the difference.
    Use(other, 5, peer_.SlavePath());
    other.Open();
    EXPECT_EQ(other.isOpen, 0);
    EXPECT_EQ(other.handle, -1);
    EXPECT_EQ(other.LastError(), PortError::Busy);
    ASSERT_TRUE(other.ScanPorts());
    std::vector<std::string> entries = Entries(other);
    ASSERT_EQ(entries.size(), 1u);
    // The digit after the COM number is the availability flag: 0 for a port in use, 1 for a free
    // one. A busy port stays in the list.
    EXPECT_TRUE(entries[0].ends_with("(COM5)0")) << entries[0];

    port_.Close();
    // The entries come from the stored list, so the new state shows only after another scan.
    ASSERT_TRUE(other.ScanPorts());
    entries = Entries(other);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ends_with("(COM5)1")) << entries[0];
}

TEST_F(CommPortTest, LockHeldByAnotherProgramMeansBusy) {
    int holder = ::open(peer_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file, not to the process, so this second open within the test
    // conflicts with the port just as another program's would.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    port_.Open();
    EXPECT_EQ(port_.isOpen, 0);
    EXPECT_EQ(port_.LastError(), PortError::Busy);
    ::close(holder);
    // Closing the holder's only descriptor dropped the lock, with no explicit unlock.
    port_.Open();
    EXPECT_EQ(port_.isOpen, 1);
}

// TIOCEXCL alone keeps other users out but lets root through: a port someone holds
// that way is busy for everyone, and its claim survives the attempt and the scan.
TEST_F(CommPortTest, ExclusiveClaimOfAnotherProgramMeansBusyAndIsKept) {
    int holder = ::open(peer_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    port_.Open();
    EXPECT_EQ(port_.isOpen, 0);
    EXPECT_EQ(port_.LastError(), PortError::Busy);
    ASSERT_TRUE(port_.ScanPorts());
    std::vector<std::string> entries = Entries(port_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ends_with("(COM5)0")) << entries[0];
    // The flag belongs to the terminal rather than to a descriptor, so an attempt to open the port
    // could have cleared it. It is read back to show that it did not.
    int exclusive = 0;
    ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);  // released: the port is free again
    // The holder's descriptor is still open here: without a lock or an exclusive claim it does not
    // make the port busy.
    port_.Open();
    EXPECT_EQ(port_.isOpen, 1);
    ::close(holder);
}

TEST_F(CommPortTest, MissingOrUnnumberedPortIsNotPresent) {
    port_.SetPortOverrides({{5, "/dev/pts/no-such-terminal"}});
    EXPECT_FALSE(port_.Probe());
    EXPECT_EQ(port_.portPresent, 0);
    port_.Open();
    EXPECT_EQ(port_.isOpen, 0);
    EXPECT_EQ(port_.LastError(), PortError::NotPresent);

    // The path is valid this time, so the number alone causes the refusal: 0 and 257 are both
    // outside the range that Open accepts.
    for (std::uint16_t number : {std::uint16_t{0}, std::uint16_t{257}}) {
        port_.SetPortOverrides({{number, peer_.SlavePath()}});
        port_.portNumber = number;
        port_.Open();
        EXPECT_EQ(port_.isOpen, 0) << number;
    }
}

// A [Ports] entry may name anything: a character device that is no terminal, a
// directory, a plain file.
TEST_F(CommPortTest, NonTerminalIsRefused) {
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // directory's path.
    char pattern[] = "/tmp/calyx-port-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path file = fs::path(pattern) / "plain";
    { std::ofstream(file) << "x"; }
    for (const std::string& path :
         {std::string("/dev/null"), std::string(pattern), file.string()}) {
        SCOPED_TRACE(path);
        port_.SetPortOverrides({{5, path}});
        // Probe only finds that the port is mapped to something that exists. What kind of file it
        // is comes out in Open.
        EXPECT_TRUE(port_.Probe());
        port_.Open();
        EXPECT_EQ(port_.isOpen, 0);
        EXPECT_EQ(port_.LastError(), PortError::NotASerialPort);
    }
    fs::remove_all(pattern);
}

TEST_F(CommPortTest, ProbeMatchesTheWholeComNumber) {
    Use(port_, 1, peer_.SlavePath());
    EXPECT_TRUE(port_.Probe());
    EXPECT_EQ(port_.portPresent, 1);
    // Only port 1 is mapped. A comparison that stopped after the first digit would take 11 for it.
    port_.portNumber = 11;
    EXPECT_FALSE(port_.Probe());
    EXPECT_EQ(port_.portPresent, 0);
}

// A "(COM3)" inside the mapped path is part of the name, not the port's number.
TEST_F(CommPortTest, ProbeIgnoresComNumbersInThePath) {
    char pattern[] = "/tmp/calyx-port-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The entry's text now contains (COM3) in the path and (COM5) as its number, and only the
    // second may count.
    const fs::path link = fs::path(pattern) / "(COM3)" / "unit";
    fs::create_directory(link.parent_path());
    fs::create_symlink(peer_.SlavePath(), link);
    port_.SetPortOverrides({{5, link.string()}});
    EXPECT_TRUE(port_.Probe());
    port_.portNumber = 3;
    EXPECT_FALSE(port_.Probe());
    fs::remove_all(pattern);
}

// On Windows, names from COM10 up need the device namespace prefix; here they take the same path
// as single digits.
TEST_F(CommPortTest, DeviceNamespaceNumbersOpenThroughTheSameMapping) {
    Use(port_, 12, peer_.SlavePath());
    EXPECT_TRUE(port_.Probe());
    port_.Open();
    EXPECT_EQ(port_.isOpen, 1);
}

TEST_F(CommPortTest, ScanListsEachPortOnceThenEnds) {
    PtyPeer second;
    ASSERT_TRUE(second.Ok());
    port_.SetPortOverrides({{3, peer_.SlavePath()}, {12, second.SlavePath()}});
    ASSERT_TRUE(port_.ScanPorts());
    std::vector<std::string> entries = Entries(port_);
    ASSERT_EQ(entries.size(), 2u);
    // An entry is the description, an en dash, the path, the number in brackets and the flag. Port
    // 3 comes before 12, where sorting as text would reverse them.
    EXPECT_EQ(entries[0], "Pseudo-terminal \u2013 " + peer_.SlavePath() + " (COM3)1");
    EXPECT_EQ(entries[1], "Pseudo-terminal \u2013 " + second.SlavePath() + " (COM12)1");
    // The list is exactly the two entries, each ended by one NUL.
    EXPECT_EQ(port_.portList.size(), entries[0].size() + entries[1].size() + 2);
}

// The rule concerns the length of the bracketed name: (COM5) has 6 characters and (COM256) has 8,
// but (COM1000) has 9. Its flag then becomes an entry of its own, so one port yields two.
TEST_F(CommPortTest, NameOutsideTheSixToEightRuleGetsASeparateFlag) {
    port_.SetPortOverrides({{1000, peer_.SlavePath()}});
    ASSERT_TRUE(port_.ScanPorts());
    std::vector<std::string> entries = Entries(port_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].ends_with("(COM1000)")) << entries[0];
    EXPECT_EQ(entries[1], "0");
}

TEST_F(CommPortTest, EmptyScanReturnsFalse) {
    port_.SetPortOverrides({});
    EXPECT_FALSE(port_.ScanPorts());
    EXPECT_TRUE(port_.portList.empty());
    char entry[256];
    std::uint16_t position = 0;
    EXPECT_FALSE(port_.NextPortEntry(entry, &position));
    EXPECT_EQ(position, 0);
}

TEST_F(CommPortTest, EntryWithoutNulWithin255CharactersEndsTheList) {
    // Filled directly, bypassing the scan, to get a list without any terminator. An entry buffer
    // holds 255 characters and a NUL, so the search has to stop there, and the cursor must not
    // move.
    port_.portList.assign(300, 'x');
    char entry[256];
    std::uint16_t position = 0;
    EXPECT_FALSE(port_.NextPortEntry(entry, &position));
    EXPECT_EQ(position, 0);
}

// A hung-up line neither spins nor sticks: the next open takes the node afresh.
TEST_F(CommPortTest, HangUpIsReportedAndTheNextOpenRecovers) {
    char pattern[] = "/tmp/calyx-port-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // The port is mapped to a link, so the device behind it can be exchanged while the configured
    // path stays the same.
    const fs::path link = fs::path(pattern) / "unit";
    fs::create_symlink(peer_.SlavePath(), link);
    port_.SetPortOverrides({{5, link.string()}});
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);

    peer_.HangUp();
    // A hung-up line wakes a poll at once, as arriving data would. The wait must report an error
    // instead of claiming that there is something to read.
    EXPECT_FALSE(port_.WaitReceive(50));
    EXPECT_EQ(port_.LastError(), PortError::Io);
    EXPECT_FALSE(port_.WaitReceive(50));
    EXPECT_EQ(port_.Write("x", 1), 0u);

    PtyPeer replacement;
    ASSERT_TRUE(replacement.Ok());
    fs::remove(link);
    fs::create_symlink(replacement.SlavePath(), link);
    EXPECT_TRUE(port_.Probe());
    // No Close comes before this. On a healthy port Open keeps the existing handle; after a
    // hang-up it has to take a new one.
    port_.Open();
    ASSERT_EQ(port_.isOpen, 1);
    EXPECT_EQ(port_.LastError(), PortError::None);
    EXPECT_EQ(port_.Write("ok", 2), 2u);
    EXPECT_EQ(replacement.Receive(2), "ok");
    fs::remove_all(pattern);
}

// What an open refused for permissions says, seen from an unprivileged user: the group to
// join only when the node's group may use it and the user is not in it.
TEST_F(CommPortTest, RefusedOpenTellsAGroupToJoinFromADeviceNotForThisUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the node to other owners";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kDialout = 20;
    struct stat original {};
    ASSERT_EQ(::stat(peer_.SlavePath().c_str(), &original), 0);
    // Joining a group helps only if the mode gives the group access. With 0600 even a member is
    // refused, so the answer there is PermissionDenied and not NotInGroup.
    const struct {
        gid_t nodeGroup;
        mode_t mode;
        bool userInGroup;
        PortError expected;
    } cases[] = {
        {kDialout, 0660, false, PortError::NotInGroup},
        {0, 0660, false, PortError::NotInGroup},  // whichever group owns it
        {0, 0600, false, PortError::PermissionDenied},
        {kDialout, 0600, true, PortError::PermissionDenied},
        {kDialout, 0660, true, PortError::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.nodeGroup << " mode " << std::oct << c.mode
                                        << (c.userInGroup ? " member" : ""));
        ASSERT_EQ(::chown(peer_.SlavePath().c_str(), 0, c.nodeGroup), 0);
        ASSERT_EQ(::chmod(peer_.SlavePath().c_str(), c.mode), 0);
        // A process that has given up root cannot get it back, so each case does so in a child of
        // its own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t groups[] = {kDialout};
            // The user ID goes last, since changing groups needs the privileges that setuid gives
            // up. setgroups also drops the supplementary groups inherited from root.
            const bool dropped = ::setgroups(c.userInGroup ? 1 : 0, groups) == 0 &&
                                 ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
            // _exit leaves without running the test framework's or the fixture's cleanup a second
            // time. Status 100 is kept for this failure and is ruled out below before the status
            // is read as a PortError.
            if (!dropped) ::_exit(100);
            CCommPort port;
            Use(port, 5, peer_.SlavePath());
            port.Open();
            ::_exit(static_cast<int>(port.LastError()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "could not become an unprivileged user";
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.expected));
    }
    EXPECT_EQ(::chown(peer_.SlavePath().c_str(), original.st_uid, original.st_gid), 0);
    // st_mode also holds the file type; the mask leaves just the permission bits that chmod takes.
    EXPECT_EQ(::chmod(peer_.SlavePath().c_str(), original.st_mode & 07777), 0);
}

// Both ways of holding a port end in Busy: EBUSY comes from an exclusive claim, EWOULDBLOCK from a
// lock that is taken. NotInGroup is absent because the error number alone cannot tell it from
// PermissionDenied.
TEST(PortErrors, SystemErrorsMapToOneEnum) {
    const struct {
        int error;
        PortError expected;
    } cases[] = {
        {0, PortError::None},
        {ENOENT, PortError::NotPresent},
        {ENODEV, PortError::NotPresent},
        {ENXIO, PortError::NotPresent},
        {EACCES, PortError::PermissionDenied},
        {EPERM, PortError::PermissionDenied},
        {EBUSY, PortError::Busy},
        {EWOULDBLOCK, PortError::Busy},
        {ENOTTY, PortError::NotASerialPort},
        {EISDIR, PortError::NotASerialPort},
        {EINVAL, PortError::BadSettings},
        {ETIMEDOUT, PortError::TimedOut},
        {EIO, PortError::Io},
    };
    for (const auto& c : cases) EXPECT_EQ(PortErrorFromErrno(c.error), c.expected) << c.error;
}

TEST(TermiosLine, EveryDialogRateIsStandardOrCustom) {
    const struct {
        std::uint32_t rate;
        speed_t speed;  // B0: needs a custom divisor
    } cases[] = {
        {110, B110},     {300, B300},   {600, B600}, {1200, B1200},   {2400, B2400},
        {4800, B4800},   {9600, B9600}, {14400, B0}, {19200, B19200}, {28800, B0},
        {38400, B38400}, {43000, B0},   {56000, B0}, {57600, B57600}, {115200, B115200},
        {128000, B0},    {256000, B0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(StandardSpeed(c.rate), c.speed);
        termios line{};
        // A known speed to start from shows whether MakeRawLine touched it. For 14400 it must
        // return Custom and leave B1200, so the caller still has to set the real rate.
        cfsetospeed(&line, B1200);
        RateChange change = MakeRawLine(line, {c.rate, 0, 8, 0});
        if (c.speed == B0) {
            EXPECT_EQ(change, RateChange::Custom);
            EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B1200));
        } else {
            EXPECT_EQ(change, RateChange::Standard);
            EXPECT_EQ(cfgetospeed(&line), c.speed);
            EXPECT_EQ(cfgetispeed(&line), c.speed);
        }
    }
}

TEST(TermiosLine, ZeroRateIsNeverApplied) {
    termios line{};
    cfsetospeed(&line, B4800);
    EXPECT_EQ(MakeRawLine(line, {0, 0, 8, 0}), RateChange::Kept);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B4800));

    // B0 is zero, so an all-zero termios is a line that has been hung up.
    termios hungUp{};  // a line already at B0 comes back at a usable rate
    MakeRawLine(hungUp, {0, 0, 8, 0});
    EXPECT_NE(cfgetospeed(&hungUp), static_cast<speed_t>(B0));
}

TEST(TermiosLine, FramingFlags) {
    // Parity codes run from 0 to 4: none, odd, even, mark and space. CMSPAR makes the parity bit
    // constant, and PARODD then selects mark over space.
    const struct {
        std::uint8_t parity, dataBits, stopBits;
        tcflag_t parityFlags, size;
        bool twoStops;
    } cases[] = {
        {0, 8, 0, 0, CS8, false},
        {1, 7, 0, PARENB | PARODD, CS7, false},
        {2, 6, 2, PARENB, CS6, true},
        {3, 5, 1, PARENB | PARODD | CMSPAR, CS5, true},  // one and a half becomes two
        {4, 8, 2, PARENB | CMSPAR, CS8, true},
    };
    for (const auto& c : cases) {
        // The unary plus promotes the 8-bit values to int, which makes them print as numbers
        // instead of characters.
        SCOPED_TRACE(testing::Message() << +c.parity << +c.dataBits << +c.stopBits);
        termios line{};
        // Starts with the flags already on, so the test also catches settings that are only added
        // and never cleared. Adding CS7 to CS8, for example, would leave CS8, because the size is
        // a field of two bits.
        line.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
        line.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
        line.c_iflag = IXON | IXOFF | ICRNL | ISTRIP;
        line.c_oflag = OPOST;
        MakeRawLine(line, {9600, c.parity, c.dataBits, c.stopBits});
        EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ(line.c_cflag & CSIZE, c.size);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStops);
        // CLOCAL makes the line ignore the modem control signals, and without CREAD nothing would
        // be received.
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(line.c_lflag, 0u);
        EXPECT_EQ(line.c_iflag, 0u);
        EXPECT_EQ(line.c_oflag, 0u);
    }
}

TEST(TermiosLine, UnknownFramingKeepsTheLinesValues) {
    // Parity 7, 9 data bits and stop code 5 are all unknown codes. The line starts with 7 bits,
    // even parity and two stops, so a fallback to 8 bits, no parity and one stop would show in
    // each of the three checks.
    termios line{};
    line.c_cflag = CS7 | PARENB | CSTOPB;
    MakeRawLine(line, {9600, 7, 9, 5});
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), static_cast<tcflag_t>(PARENB));
    EXPECT_TRUE(line.c_cflag & CSTOPB);
}

}  // namespace
