/*
 * Turns a parameter record into a fixed-size memory image, and that image into Intel HEX text or a
 * file. Building clears the buffer, lays three word runs down twice, 512 bytes apart, and sets
 * fixed bytes, name and version at their own offsets. Rendering reads the finished image alone, so
 * the record's lock matters just while building.
 */
#include "link/EepromImage.h"

#include <cstring>

#include "link/DeviceState.h"

namespace {

// Block offsets count from the start of a 512-byte half; the blocks fill bytes 1 to 24, 64 to 105
// and 160 to 175.
constexpr std::size_t BLOCK1_OFFSET = 1;
constexpr std::size_t BLOCK2_OFFSET = 64;
constexpr std::size_t SWITCH_TIME_OFFSET = 104;
constexpr std::size_t BLOCK3_OFFSET = 160;
constexpr std::size_t COPY_OFFSET = 512;
constexpr std::size_t BLOCK1_WORDS = 12;
constexpr std::size_t BLOCK2_WORDS = 21;
constexpr std::size_t BLOCK3_WORDS = 8;
constexpr std::size_t NAME_OFFSET = 977;
constexpr std::size_t NAME_BYTES = 10;
constexpr std::size_t VERSION_OFFSET = 987;
constexpr std::uint8_t CONFIG_BYTES[] = {0x01, 0x00, 0x25, 0x80};  // at 133
constexpr std::uint8_t VALID_MARK = 0x5A;                          // at 511
constexpr std::uint8_t END_MARK[] = {0x55, 0xAA, 0xA5, 0x5A};      // at 1020
constexpr char END_OF_FILE[] = ":00000001FF\r\n";
constexpr char DIGITS[] = "0123456789ABCDEF";

// Copies a run of words big-endian; the runs are contiguous in DeviceState.
void PutWords(std::uint8_t* out, const void* first, std::size_t words) {
    const auto* bytes = static_cast<const unsigned char*>(first);
    for (std::size_t i = 0; i < words; ++i) {
        std::uint16_t w = 0;
        // The memcpy reads a signed or unsigned member as raw bits, and the shifts fix the byte
        // order whatever the host's: -50 (0xFFCE) is stored as FF CE.
        std::memcpy(&w, bytes + 2 * i, sizeof w);
        out[2 * i] = static_cast<std::uint8_t>(w >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(w & 0xFF);
    }
}

// Blocks 1 to 3 at base; the same layout repeats 512 bytes on.
void PutParameterBlocks(const DeviceState& s, std::uint8_t* base) {
    PutWords(base + BLOCK1_OFFSET, &s.imageWordA, BLOCK1_WORDS);
    // Must precede the switch time store: the block's last word lands on 104 and 105, high byte
    // first, and the store then replaces the zero at 104, so 30 minutes ends up as 1E 1E.
    PutWords(base + BLOCK2_OFFSET, &s.pidSetPoint, BLOCK2_WORDS);
    // The device reads the switch time from the word's first byte.
    base[SWITCH_TIME_OFFSET] = static_cast<std::uint8_t>(s.switchTime);
    PutWords(base + BLOCK3_OFFSET, &s.highTempAlarm, BLOCK3_WORDS);
}

char* PutHex(std::uint8_t b, char* p) {
    p[0] = DIGITS[b >> 4];
    p[1] = DIGITS[b & 0x0F];
    return p + 2;
}

}  // namespace

void BuildEepromImage(const DeviceState& state, EepromImage& image) {
    std::memset(image, 0, IMAGE_SIZE);
    PutParameterBlocks(state, image);
    std::memcpy(image + 133, CONFIG_BYTES, sizeof CONFIG_BYTES);
    image[511] = VALID_MARK;
    PutParameterBlocks(state, image + COPY_OFFSET);
    // Takes ten bytes whatever the name's length, so a longer name is cut and gets no terminating
    // NUL.
    std::memcpy(image + NAME_OFFSET, state.deviceName, NAME_BYTES);
    image[VERSION_OFFSET] = static_cast<std::uint8_t>(state.hardwareVersion >> 8);
    image[VERSION_OFFSET + 1] = static_cast<std::uint8_t>(state.hardwareVersion & 0xFF);
    std::memcpy(image + IMAGE_SIZE - sizeof END_MARK, END_MARK, sizeof END_MARK);
}

void BuildEepromImage(EepromImage& image) {
    BuildEepromImage(deviceState, image);
}

std::size_t RenderIntelHex(const EepromImage& image, char* out, std::size_t capacity) {
    // The loop below has no bounds checks, so room for the whole text is established before the
    // first character is written.
    if (out == nullptr || capacity < HEX_TEXT_SIZE) {
        return 0;
    }
    char* p = out;
    for (std::size_t offset = 0; offset < IMAGE_SIZE; offset += HEX_RECORD_BYTES) {
        const auto address = static_cast<std::uint16_t>(EEPROM_BASE + offset);
        std::size_t sum = HEX_RECORD_BYTES + (address >> 8) + (address & 0xFFu);
        *p++ = ':';
        p = PutHex(static_cast<std::uint8_t>(HEX_RECORD_BYTES), p);
        p = PutHex(static_cast<std::uint8_t>(address >> 8), p);
        p = PutHex(static_cast<std::uint8_t>(address & 0xFF), p);
        p = PutHex(0x00, p);  // data record
        for (std::size_t i = 0; i < HEX_RECORD_BYTES; ++i) {
            sum += image[offset + i];
            p = PutHex(image[offset + i], p);
        }
        // Two's complement of the byte sum: an all-zero record at 0x4000 sums to 0x20 + 0x40 =
        // 0x60 and ends in A0.
        p = PutHex(static_cast<std::uint8_t>((0u - sum) & 0xFFu), p);
        *p++ = '\r';
        *p++ = '\n';
    }
    std::memcpy(p, END_OF_FILE, sizeof END_OF_FILE - 1);
    p += sizeof END_OF_FILE - 1;
    return static_cast<std::size_t>(p - out);
}

std::string RenderIntelHex(const EepromImage& image) {
    std::string text(HEX_TEXT_SIZE, '\0');
    text.resize(RenderIntelHex(image, text.data(), text.size()));
    return text;
}

FileResult WriteIntelHexFile(const char* path, const EepromImage& image) {
    char text[HEX_TEXT_SIZE];
    const std::size_t size = RenderIntelHex(image, text, sizeof text);
    return ReplaceFileContent(path, text, size);
}
