/*
 * Completes request frames and assembles and checks their answers. FinaliseFrame adds the framing
 * around what the builder wrote and clears the receive side, so it has to run before the answer is
 * fed to ReceiveChars. That function collects characters from SOI to EOI, and closing the frame
 * records the verdict of FirstFailedCheck in rxResult. The checks compare against txFrame and
 * deviceAddress, so both must stay unchanged until the answer is closed.
 */
#include "link/FrameCodec.h"

#include "link/LinkState.h"

namespace {

constexpr char SOI = '~';
constexpr char EOI = '\r';
constexpr char DIGITS[] = "0123456789ABCDEF";
constexpr std::uint8_t PROTOCOL_VERSION = 0x21;

// A lone unit at address 1 may give its normal answers from whatever address it now has;
// an error answer, or any answer on a line shared with other units or at another
// address, counts only from the polled address.
bool AnyAddressAnswers(const LinkState& link) {
    return link.deviceAddress == 1 && !link.sharedLine;
}

void ValidateClosedFrame(LinkState& link) {
    // Bit 0 means passed and bit 1 failed; the OR keeps bits already set, which FinaliseFrame
    // clears for the next exchange.
    const std::uint8_t bit = FirstFailedCheck(link) == 0 ? 1 : 2;
    link.rxResult = static_cast<std::uint8_t>(link.rxResult | bit);
}

void CloseFrame(LinkState& link) {
    link.rxState = 2;
    ValidateClosedFrame(link);
}

}  // namespace

std::uint8_t HexNibble(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return 0;
}

std::uint8_t HexByte(const char* p) {
    return static_cast<std::uint8_t>(HexNibble(p[0]) << 4 | HexNibble(p[1]));
}

std::uint16_t HexWord(const char* p) {
    return static_cast<std::uint16_t>(HexByte(p) << 8 | HexByte(p + 2));
}

void PutHexByte(std::uint8_t b, char* p) {
    p[0] = DIGITS[b >> 4];
    p[1] = DIGITS[b & 0x0F];
}

void PutHexWord(std::uint16_t w, char* p) {
    PutHexByte(static_cast<std::uint8_t>(w >> 8), p);
    PutHexByte(static_cast<std::uint8_t>(w & 0xFF), p + 2);
}

int FrameChecksum(std::uint16_t count, const char* p) {
    std::uint16_t sum = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The unsigned cast keeps characters above 0x7F from being added as negative numbers.
        sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(p[i]));
    }
    return static_cast<std::uint16_t>(-sum);
}

std::uint16_t LengthField(std::uint16_t lenid) {
    const unsigned value = lenid & 0x0FFFu;
    const unsigned nibbles = (value >> 8) + ((value >> 4) & 0x0Fu) + (value & 0x0Fu);
    // Makes the four nibbles sum to a multiple of 16: lenid 18 is 0x012, its nibbles sum to 3, so
    // the field becomes 0xD012.
    const unsigned lchksum = (0u - nibbles) & 0x0F;
    return static_cast<std::uint16_t>(lchksum << 12 | value);
}

void FinaliseFrame(LinkState& link) {
    // A txLength below FRAME_MIN wraps to a value near 65535, so the single comparison refuses
    // frames that are too short as well as too long.
    const auto info = static_cast<std::uint16_t>(link.txLength - FRAME_MIN);
    if (info > INFO_MAX) {
        link.txState = 2;
    } else {
        link.txFrame[0] = SOI;
        PutHexByte(PROTOCOL_VERSION, link.txFrame + 1);
        PutHexByte(link.deviceAddress, link.txFrame + 3);
        PutHexWord(LengthField(info), link.txFrame + 9);
        // The sum leaves out SOI, the four checksum characters and EOI, six in all. It covers
        // version, address and LENGTH, so those are written first.
        const auto summed = static_cast<std::uint16_t>(link.txLength - 6);
        PutHexWord(static_cast<std::uint16_t>(FrameChecksum(summed, link.txFrame + 1)),
                   link.txFrame + link.txLength - 5);
        link.txFrame[link.txLength - 1] = EOI;
        link.txState = 1;
    }
    link.rxState = 0;
    link.rxCount = 0;
    link.rxResult = 0;
}

std::uint32_t ReceiveChars(LinkState& link, const char* chunk, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // One call takes at most FRAME_MAX characters; at that limit the frame is closed with
        // whatever it holds.
        if (i == FRAME_MAX) {
            CloseFrame(link);
            return i;
        }
        const char c = chunk[i];
        if (link.rxState == 1) {
            if (link.rxCount >= FRAME_MAX) {
                // A frame longer than the buffer: keep the last slot for the newest
                // character and give up on it.
                link.rxFrame[FRAME_MAX - 1] = c;
                CloseFrame(link);
                return i + 1;
            }
            // Inside a frame a second SOI is stored like any other character; it does not restart
            // the frame.
            link.rxFrame[link.rxCount++] = c;
            if (c == EOI) {
                CloseFrame(link);
                // The rest of the chunk is left to the caller: with EOI at index 17 of 20
                // characters, 18 are taken.
                return i + 1;
            }
        } else if (c == SOI) {
            link.rxFrame[0] = SOI;
            link.rxCount = 1;
            link.rxState = 1;
        }
    }
    return n;
}

int FirstFailedCheck(const LinkState& link) {
    const char* frame = link.rxFrame;
    const std::uint16_t count = link.rxCount;

    // Comes first because the later checks index by count; a count below FRAME_MIN wraps and fails
    // here too.
    if (static_cast<std::uint16_t>(count - FRAME_MIN) > INFO_MAX) {
        return 1;
    }
    if (frame[0] != SOI) {
        return 2;
    }
    if (frame[count - 1] != EOI) {
        return 3;
    }
    if (HexByte(frame + 5) != HexByte(link.txFrame + 5)) {
        return 4;
    }
    // With address 1 polled on an unshared line, an answer from address 5 passes with code 00 but
    // fails with code 02.
    if (HexByte(frame + 3) != link.deviceAddress &&
        (HexByte(frame + 7) != 0 || !AnyAddressAnswers(link))) {
        return 5;
    }
    if (HexByte(frame + 1) != PROTOCOL_VERSION) {
        return 6;
    }
    if ((HexWord(frame + 9) & 0x0FFF) + FRAME_MIN != count) {
        return 7;
    }
    const unsigned nibbles =
        0u + HexNibble(frame[10]) + HexNibble(frame[11]) + HexNibble(frame[12]);
    if (((0u - nibbles) & 0x0F) != HexNibble(frame[9])) {
        return 8;
    }
    const auto summed = static_cast<std::uint16_t>(count - 6);
    if (static_cast<std::uint16_t>(FrameChecksum(summed, frame + 1)) !=
        HexWord(frame + count - 5)) {
        return 9;
    }
    return 0;
}

void FinaliseFrame() {
    FinaliseFrame(linkState);
}

std::uint32_t ReceiveChars(const char* chunk, std::uint32_t n) {
    return ReceiveChars(linkState, chunk, n);
}

int FirstFailedCheck() {
    return FirstFailedCheck(linkState);
}
