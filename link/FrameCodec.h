#pragma once
// ASCII frames of YD/T 1363.3: hex-digit helpers, completing a request in a link's
// txFrame and assembling and validating the answer in its rxFrame. The forms without a
// link work on the process's default link.

#include <cstdint>

struct LinkState;

// "0"-"9", "A"-"F", "a"-"f"; anything else reads as 0 (the checksums catch it).
std::uint8_t HexNibble(char c);
std::uint8_t HexByte(const char* p);
std::uint16_t HexWord(const char* p);
// Upper-case digits, most significant first.
void PutHexByte(std::uint8_t b, char* p);
void PutHexWord(std::uint16_t w, char* p);

// Negated 16-bit sum of count characters taken as unsigned bytes; compare the low 16 bits.
int FrameChecksum(std::uint16_t count, const char* p);
// The LENGTH field for an INFO of lenid characters: LCHKSUM in the top nibble.
std::uint16_t LengthField(std::uint16_t lenid);

// Completes txFrame from txLength (the builder wrote CID1, CID2 and INFO), sets txState
// and resets the receive side for the answer.
void FinaliseFrame(LinkState& link);
void FinaliseFrame();
// Feeds one chunk read from the port; a closed frame is validated into rxResult. Returns
// how many characters were taken: fewer than n when a frame closed before the chunk's end.
std::uint32_t ReceiveChars(LinkState& link, const char* chunk, std::uint32_t n);
std::uint32_t ReceiveChars(const char* chunk, std::uint32_t n);

// Validation of the closed frame in rxFrame: 0 when it passes, else the number (1-9) of
// the first failing check: 1 length, 2 SOI, 3 EOI, 4 CID1, 5 address, 6 VER,
// 7 LENGTH, 8 LCHKSUM, 9 CHKSUM.
int FirstFailedCheck(const LinkState& link);
int FirstFailedCheck();
