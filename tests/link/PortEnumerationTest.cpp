#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "link/CommPort.h"
#include "link/PortEnumeration.h"

namespace fs = std::filesystem;

namespace {

// A sysfs-like tree: <root>/class/tty/<node>/device -> <root>/devices/..., and the
// device nodes as plain files in <root>/dev.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/calyx-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "class/tty");
        fs::create_directories(root_ / "dev");
        roots_ = {(root_ / "class/tty").string(), (root_ / "dev").string()};
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // A node whose device lives at devices/<devicePath>; `type` "" writes no type file.
    void AddNode(const std::string& node, const std::string& devicePath,
                 const std::string& type = "", bool withDevNode = true) {
        fs::path ttyDir = root_ / "class/tty" / node;
        fs::create_directories(ttyDir);
        if (!devicePath.empty()) {
            fs::create_directories(root_ / "devices" / devicePath);
            fs::create_directory_symlink(root_ / "devices" / devicePath, ttyDir / "device");
        }
        if (!type.empty()) Write(ttyDir / "type", type + "\n");
        if (withDevNode) Write(root_ / "dev" / node, "");
    }
    std::string Dev(const std::string& node) const { return (root_ / "dev" / node).string(); }

    fs::path root_;
    EnumerationRoots roots_;
};

TEST_F(FakeSysfs, NodesAreNumberedByKindAndNamedAfterTheirHardware) {
    AddNode("ttyS0", "pnp0/00:01", "4");
    AddNode("ttyS1", "platform/serial8250", "0");  // registered, no UART behind it
    AddNode("ttyS2", "pnp0/00:02", "4", false);    // no device node
    AddNode("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    Write(root_ / "devices/usb1/1-1/product", "FT232R USB UART\n");
    AddNode("ttyACM1", "usb1/1-2/1-2:1.0");
    AddNode("ttyAMA0", "platform/uart0");
    AddNode("rfcomm0", "virtual/bt");
    AddNode("ttyUSB40", "usb1/1-3/1-3:1.0/ttyUSB40");  // past the USB block
    AddNode("tty0", "");                               // virtual console: no device

    std::vector<SerialDevice> devices = ListSerialDevices({}, roots_);
    ASSERT_EQ(devices.size(), 5u);
    const struct {
        std::uint16_t number;
        std::string name;
        std::string path;
    } expected[] = {
        {1, "Communications Port \u2013 " + Dev("ttyS0") + " (COM1)", Dev("ttyS0")},
        {33, "FT232R USB UART \u2013 " + Dev("ttyUSB0") + " (COM33)", Dev("ttyUSB0")},
        {66, "USB Serial Device \u2013 " + Dev("ttyACM1") + " (COM66)", Dev("ttyACM1")},
        {97, "Serial Port \u2013 " + Dev("rfcomm0") + " (COM97)", Dev("rfcomm0")},
        {98, "Serial Port \u2013 " + Dev("ttyAMA0") + " (COM98)", Dev("ttyAMA0")},
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].number, expected[i].number);
        EXPECT_EQ(devices[i].friendlyName, expected[i].name);
        EXPECT_EQ(devices[i].path, expected[i].path);
    }
}

TEST_F(FakeSysfs, PortsEntriesAddAndReplaceNumbersWhilePresent) {
    AddNode("ttyS0", "pnp0/00:01", "4");
    AddNode("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    Write(root_ / "elsewhere/adapter", "");
    fs::create_symlink(root_ / "elsewhere/adapter", root_ / "by-id-link");
    const std::string longPath = (root_ / "elsewhere" / std::string(240, 'p')).string();
    Write(longPath, "");

    std::vector<SerialDevice> devices = ListSerialDevices(
        {{33, (root_ / "by-id-link").string()},  // replaces ttyUSB0, through a symbolic link
         {1, (root_ / "gone").string()},         // a missing path takes COM1 away
         {5, (root_ / "gone-too").string()},
         {7, longPath}},
        roots_);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].number, 7);
    EXPECT_EQ(devices[0].path, longPath);
    EXPECT_LE(devices[0].friendlyName.size(), 200u);
    EXPECT_TRUE(devices[0].friendlyName.ends_with(" (COM7)"));
    EXPECT_EQ(devices[1].number, 33);
    EXPECT_EQ(devices[1].path, (root_ / "by-id-link").string());
    EXPECT_TRUE(devices[1].friendlyName.ends_with(" (COM33)"));
}

// The probe before every run checks the one mapped device when it can, yet answers as a
// fresh listing would: an adapter that goes or comes back, a serial port that loses its
// UART, a shift of the numbers given in name order, a changed or vanished [Ports] path.
TEST_F(FakeSysfs, ProbeAnswersAsAFreshListing) {
    AddNode("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    AddNode("ttyS0", "pnp0/00:01", "4");
    AddNode("ttyAMA1", "platform/uart1");
    Write(root_ / "elsewhere/unit", "");
    CCommPort port;
    port.SetEnumerationRoots(roots_);
    port.SetPortOverrides({{5, (root_ / "elsewhere/unit").string()}});
    auto present = [&](std::uint16_t number) {
        port.portNumber = number;
        return port.Probe();
    };
    EXPECT_TRUE(present(33));
    EXPECT_TRUE(present(1));
    EXPECT_TRUE(present(97));  // ttyAMA1
    EXPECT_TRUE(present(5));

    fs::remove_all(root_ / "class/tty/ttyUSB0");  // unplugged
    fs::remove(root_ / "dev/ttyUSB0");
    EXPECT_FALSE(present(33));
    AddNode("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");  // back
    EXPECT_TRUE(present(33));

    Write(root_ / "class/tty/ttyS0/type", "0\n");
    EXPECT_FALSE(present(1));

    AddNode("ttyAMA0", "platform/uart0");  // takes COM97, ttyAMA1 moves to COM98
    EXPECT_TRUE(present(98));
    fs::remove_all(root_ / "class/tty/ttyAMA0");
    EXPECT_FALSE(present(98));

    fs::remove(root_ / "elsewhere/unit");
    EXPECT_FALSE(present(5));
    Write(root_ / "elsewhere/other", "");
    port.SetPortOverrides(
        {{5, (root_ / "elsewhere/other").string()}, {33, (root_ / "gone").string()}});
    EXPECT_TRUE(present(5));
    EXPECT_FALSE(present(33));  // a missing [Ports] path takes the sysfs node's number away
}

// Bytes of the character a UTF-8 lead byte starts; 0 for a byte that starts none.
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 0;
}

// True when text is well-formed UTF-8 (lead bytes followed by their continuation bytes).
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(static_cast<unsigned char>(text[i]));
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Long product strings and paths are shortened to fit the port list; each shift of the
// three-byte characters puts a cut at another place inside a character.
TEST_F(FakeSysfs, ShortenedNamesEndOnCharacterBoundaries) {
    const std::string wide = "\u6e29";  // three bytes
    std::string longProduct;
    std::string longName;
    for (int i = 0; i < 80; ++i) longProduct += wide;
    longName = longProduct;
    for (const std::string shift : {"", "a", "ab"}) {
        SCOPED_TRACE(shift.size());
        fs::remove_all(root_ / "class/tty");
        fs::remove_all(root_ / "devices");
        AddNode("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
        Write(root_ / "devices/usb1/1-1/product", shift + longProduct + "\n");
        const std::string longPath = (root_ / "elsewhere" / (shift + longName)).string();
        Write(longPath, "");

        std::vector<SerialDevice> devices = ListSerialDevices({{7, longPath}}, roots_);
        ASSERT_EQ(devices.size(), 2u);
        for (const SerialDevice& device : devices) {
            EXPECT_LE(device.friendlyName.size(), 200u);
            EXPECT_TRUE(IsUtf8(device.friendlyName)) << device.friendlyName;
        }
        EXPECT_TRUE(devices[0].friendlyName.ends_with(wide + " (COM7)")) << devices[0].friendlyName;
        EXPECT_TRUE(devices[1].friendlyName.starts_with(shift + wide)) << devices[1].friendlyName;
    }
}

TEST(PortNames, ComNumbersOfNodesAndDeviceNames) {
    EXPECT_EQ(ComNumberOfNode("ttyS0"), 1);
    EXPECT_EQ(ComNumberOfNode("ttyS31"), 32);
    EXPECT_EQ(ComNumberOfNode("ttyS32"), 0);
    EXPECT_EQ(ComNumberOfNode("ttyUSB0"), 33);
    EXPECT_EQ(ComNumberOfNode("ttyACM2"), 67);
    EXPECT_EQ(ComNumberOfNode("ttyAMA0"), 0);

    EXPECT_EQ(DeviceNameOfPort(9), "COM9");
    EXPECT_EQ(DeviceNameOfPort(10), "\\\\.\\COM10");
    EXPECT_EQ(DeviceNameOfPort(256), "\\\\.\\COM256");
    EXPECT_EQ(DeviceNameOfPort(0), "");
    EXPECT_EQ(DeviceNameOfPort(257), "");

    EXPECT_EQ(ComNumberOfDeviceName("COM9"), 9);
    EXPECT_EQ(ComNumberOfDeviceName("\\\\.\\COM12"), 12);
    EXPECT_EQ(ComNumberOfDeviceName("COM"), 0);
    EXPECT_EQ(ComNumberOfDeviceName("COM1x"), 0);
    EXPECT_EQ(ComNumberOfDeviceName("LPT1"), 0);
}

TEST(PortNames, FriendlyNameNumberIsTheSuffixAfterTheFirstCharacter) {
    EXPECT_EQ(ComNumberInFriendlyName("USB Serial Port (COM1)"), 1);
    EXPECT_EQ(ComNumberInFriendlyName("x (COM11)"), 11);
    EXPECT_EQ(ComNumberInFriendlyName("(COM3) at the start"), -1);
    EXPECT_EQ(ComNumberInFriendlyName("Modem (COMx)"), 0);
    EXPECT_EQ(ComNumberInFriendlyName("no port here"), -1);
    // Only the suffix the enumeration appends counts, not a "(COM" in the path or product.
    EXPECT_EQ(ComNumberInFriendlyName("Pseudo-terminal \u2013 /srv/(COM3)/unit (COM5)"), 5);
    EXPECT_EQ(ComNumberInFriendlyName("Adapter (COM9) \u2013 /dev/ttyUSB0 (COM33)"), 33);
}

TEST(PortNames, ScanPathFollowsTheSixToEightRule) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"Port (COM3)", "COM3"},             // 6
        {"Port (COM12)", "\\\\.\\COM12"},    // 7
        {"Port (COM256)", "\\\\.\\COM256"},  // 8
        {"Port (COM)", ""},                  // 5
        {"Port (COM1000)", ""},              // 9
        {"Adapter (CH340) (COM4)", "COM4"},  // the last "(" counts
        {"No parenthesis", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ScanPathOfFriendlyName(c.name), c.path) << c.name;
}

TEST(PortNames, PortsSectionEntries) {
    std::vector<PortMapEntry> entries = PortOverridesFromIni({{"COM5", "/dev/pts/7"},
                                                              {"com12", "/dev/x"},
                                                              {"COM0", "/a"},
                                                              {"COM257", "/b"},
                                                              {"PORT", "/c"},
                                                              {"COM5x", "/d"}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].number, 5);
    EXPECT_EQ(entries[0].path, "/dev/pts/7");
    EXPECT_EQ(entries[1].number, 12);
}

}  // namespace
