// Config.ini [Configure] read and written by the port settings: every reading rule,
// the built-in port kept for a missing or short PORT, and the written forms.
#include <gtest/gtest.h>

#include <QFile>
#include <mutex>
#include <vector>

#include "app/PortSettings.h"
#include "link/CommPort.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"
#include "shell/LanguageTables.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

// commPort is shared by the whole process, so values left by one test would leak into the next.
// The values set here are those the tests expect when a setting is absent: COM1, 9600, no parity,
// 8 data bits, one stop bit.
void ResetPort() {
    const std::lock_guard<std::mutex> lock(queueLock);
    commPort.portNumber = 1;
    commPort.baudRate = 9600;
    commPort.parity = 0;
    commPort.dataBits = 8;
    commPort.stopBits = 0;
}

// Parity and stop bits are codes, not the written values: EVEN is 2, MARK 3 and SPACE 4, while the
// stop bits 1, 1.5 and 2 become 0, 1 and 2. The rate is signed so that -1200 can be compared.
struct Loaded {
    int port, baud, parity, dataBits, stopBits;
};

// Resets first, so a key absent from the text shows what loading does without it and not what the
// previous case left behind.
Loaded Load(const ProgramFolder& folder, const QByteArray& configure) {
    ResetPort();
    folder.WriteConfig("[Configure]\n" + configure);
    LoadPortSettings(DefaultLink());
    // Taken after loading is finished and held just for the copy. The returned struct is filled
    // before the guard is released, so all five values belong together.
    const std::lock_guard<std::mutex> lock(queueLock);
    return {commPort.portNumber, static_cast<int>(commPort.baudRate), commPort.parity,
            commPort.dataBits, commPort.stopBits};
}

// PORT skips three characters and reads up to three digits: COM1234 gives 123, and 12345 gives 45.
// COM alone leaves nothing to read and gives 0, while CO is too short and leaves port 1. BAUDRATE
// reads six characters, so 1152000 becomes 115200. Unknown or lower-case words fall back: even is
// no parity, DATABIT=9 is 8, STOPBIT=3 is one stop bit, but 6bits still reads as 6.
TEST(PortSettings, ReadingRules) {
    ProgramFolder folder;
    const struct {
        const char* configure;
        Loaded expected;
    } cases[] = {
        {"PORT=COM12\nBAUDRATE=57600\nPARITEBIT=EVEN\nDATABIT=7\nSTOPBIT=2\n",
         {12, 57600, 2, 7, 2}},
        {"PORT=COM1234\n", {123, 9600, 0, 8, 0}},  // three digits at most
        {"PORT=12345\n", {45, 9600, 0, 8, 0}},     // first three skipped unchecked
        {"PORT=COM\n", {0, 9600, 0, 8, 0}},
        {"PORT=CO\n", {1, 9600, 0, 8, 0}},             // short: built-in port kept
        {"BAUDRATE=1152000\n", {1, 115200, 0, 8, 0}},  // six characters read
        {"BAUDRATE=fast\nPARITEBIT=even\n", {1, 9600, 0, 8, 0}},
        {"PARITEBIT=SPACE\nDATABIT=5\n", {1, 9600, 4, 5, 0}},
        {"PARITEBIT=MARK\nDATABIT=9\nSTOPBIT=1.5\n", {1, 9600, 3, 8, 1}},
        {"DATABIT=6bits\nSTOPBIT=3\n", {1, 9600, 0, 6, 0}},
        {"", {1, 9600, 0, 8, 0}},  // no rate, or 0, is the default rate
        {"BAUDRATE=0\n", {1, 9600, 0, 8, 0}},
        {"BAUDRATE=-1200\n", {1, -1200, 0, 8, 0}},  // shown and kept as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configure);
        const Loaded got = Load(folder, c.configure);
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.baud, c.expected.baud);
        EXPECT_EQ(got.parity, c.expected.parity);
        EXPECT_EQ(got.dataBits, c.expected.dataBits);
        EXPECT_EQ(got.stopBits, c.expected.stopBits);
    }
}

TEST(PortSettings, MissingFileGivesDefaultsAndKeepsPortOne) {
    ProgramFolder folder;
    // No configuration is written in this test, so the values set here have to come through
    // loading unchanged.
    ResetPort();
    LoadPortSettings(DefaultLink());
    const std::lock_guard<std::mutex> lock(queueLock);
    EXPECT_EQ(commPort.portNumber, 1);
    EXPECT_EQ(commPort.baudRate, 9600u);
    EXPECT_EQ(commPort.parity, 0);
    EXPECT_EQ(commPort.dataBits, 8);
    EXPECT_EQ(commPort.stopBits, 0);
}

TEST(PortSettings, SaveWritesTheFileFormsAndKeepsOtherLines) {
    ProgramFolder folder;
    // The comment line and the Language section do not belong to the port settings and have to
    // survive each save; COM2 has to be replaced.
    folder.WriteConfig("; user notes\n[Language]\nLANGUAGE=English\n[Configure]\nPORT=COM2\n");
    const struct {
        std::uint8_t parity, stopBits;
        // The last case holds codes outside the known ranges: parity 7 is written as NONE and stop
        // bits 3 as 1, so the file does not receive a value without a name.
        const char *parityText, *stopText;
    } cases[] = {{2, 1, "EVEN", "1.5"}, {4, 2, "SPACE", "2"}, {7, 3, "NONE", "1"}};
    for (const auto& c : cases) {
        {
            // The inner braces release the lock before saving starts. A std::mutex must not be
            // locked again by the thread that already holds it.
            const std::lock_guard<std::mutex> lock(queueLock);
            commPort.portNumber = 12;
            commPort.baudRate = 115200;
            commPort.parity = c.parity;
            commPort.dataBits = 7;
            commPort.stopBits = c.stopBits;
        }
        SavePortSettings(DefaultLink());
        const std::string path = folder.ConfigPath();
        EXPECT_EQ(IniRead(path, "Configure", "PORT"), "COM12");
        EXPECT_EQ(IniRead(path, "Configure", "BAUDRATE"), "115200");
        EXPECT_EQ(IniRead(path, "Configure", "PARITEBIT"), c.parityText);
        EXPECT_EQ(IniRead(path, "Configure", "DATABIT"), "7");
        EXPECT_EQ(IniRead(path, "Configure", "STOPBIT"), c.stopText);
        EXPECT_EQ(IniRead(path, "Language", "LANGUAGE"), "English");
        EXPECT_TRUE(folder.ReadConfig().startsWith("; user notes\n"));
    }
    // A rate no port runs at is never written.
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        commPort.baudRate = 0;
    }
    SavePortSettings(DefaultLink());
    EXPECT_EQ(IniRead(folder.ConfigPath(), "Configure", "BAUDRATE"), "9600");
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        // Puts a valid rate back and saves it, because the read-back below expects 115200 and the
        // file holds the substitute 9600 at this point.
        commPort.baudRate = 115200;
    }
    SavePortSettings(DefaultLink());

    // What was written reads back the same.
    ResetPort();
    // Loading follows a reset, so port 12, rate 115200 and 7 data bits can have come just from the
    // file; the reset values are 1, 9600 and 8.
    LoadPortSettings(DefaultLink());
    const std::lock_guard<std::mutex> lock(queueLock);
    EXPECT_EQ(commPort.portNumber, 12);
    EXPECT_EQ(commPort.baudRate, 115200u);
    EXPECT_EQ(commPort.parity, 0);  // the 7 was written as NONE
    EXPECT_EQ(commPort.dataBits, 7);
}

// The README's Config.ini example, as a reader would copy it: the indented block under
// "## Config.ini".
QByteArray ReadmeConfigExample() {
    QFile readme(QStringLiteral(CALYX_SOURCE_DIR "/README.md"));
    // EXPECT, because ASSERT cannot be used in a function that returns a value. If the file does
    // not open, the block stays empty and the caller's ASSERT on its first line stops the test.
    EXPECT_TRUE(readme.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = readme.readAll().split('\n');
    QByteArray block;
    bool inSection = false;
    for (const QByteArray& line : lines) {
        // Every second-level heading sets the state anew, so the next one ends the section. A line
        // starting with three hashes does not match the prefix and changes nothing.
        if (line.startsWith("## ")) inSection = line == "## Config.ini";
        if (!inSection) continue;
        if (line.startsWith("    ")) {
            // Removes the four blanks of the indentation, so [Configure] stands at the start of
            // its line as in a real file.
            block += line.mid(4) + '\n';
        } else if (!block.isEmpty() && !line.trimmed().isEmpty()) {
            // The first unindented text after the block ends it. Text before the block is passed
            // over, because the block is still empty then, and blank lines within it are kept as
            // line breaks.
            break;
        } else if (!block.isEmpty()) {
            block += '\n';
        }
    }
    return block;
}

TEST(ReadmeExample, LoadsTheValuesItShows) {
    const QByteArray example = ReadmeConfigExample();
    ASSERT_TRUE(example.startsWith("[Configure]\n")) << example.toStdString();
    ProgramFolder folder;
    // Needed for the language check further down: English.ini has to lie in this folder before
    // LoadLanguageFile can find it.
    folder.CopyShippedLanguages();
    folder.WriteConfig(example);
    const std::string path = folder.ConfigPath();

    // Saving what was loaded writes each shown value back unchanged.
    ResetPort();
    LoadPortSettings(DefaultLink());
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        EXPECT_EQ(commPort.parity, 2);    // EVEN
        EXPECT_EQ(commPort.stopBits, 2);  // two
    }
    // Taken before saving, so the comparison is with the values the README shows and not with what
    // the save has just written.
    const auto shown = IniReadSection(path, "Configure");
    ASSERT_EQ(shown.size(), 5u);
    SavePortSettings(DefaultLink());
    // Holds just if the README uses the exact forms that saving produces; a value that loads
    // correctly but is written differently would fail.
    for (const auto& [key, value] : shown) EXPECT_EQ(IniRead(path, "Configure", key), value) << key;

    LoadLanguageFile(nullptr);
    EXPECT_EQ(ConfiguredLanguage(), "English");
    EXPECT_TRUE(languageFile.endsWith("/English.ini")) << languageFile.toStdString();

    // The COM5 key becomes number 5, with the device path as its value. The example may map just
    // this one port.
    const std::vector<PortMapEntry> ports = PortOverridesFromIni(IniReadSection(path, "Ports"));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].number, 5);
    EXPECT_EQ(ports[0].path, "/dev/pts/7");
    EXPECT_TRUE(IniReadSection(path, "Factory").empty());
}

}  // namespace
