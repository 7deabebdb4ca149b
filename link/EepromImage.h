#pragma once
// The device's 1024-byte parameter memory image, assembled from DeviceState, and its
// Intel HEX file (32-byte data records at 0x4000, CR LF line ends).

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/SafeFile.h"

inline constexpr std::size_t IMAGE_SIZE = 1024;
inline constexpr std::uint16_t EEPROM_BASE = 0x4000;
inline constexpr std::size_t HEX_RECORD_BYTES = 32;
// 32 data lines of 77 characters and ":00000001FF" with its CR LF.
inline constexpr std::size_t HEX_TEXT_SIZE = (IMAGE_SIZE / HEX_RECORD_BYTES) * 77 + 13;

using EepromImage = std::uint8_t[IMAGE_SIZE];

struct DeviceState;

// Caller holds the state's lock; the form without a state reads the default link's.
void BuildEepromImage(const DeviceState& state, EepromImage& image);
void BuildEepromImage(EepromImage& image);

// Writes the HEX text into out (no NUL added); returns its length, or 0 when the
// capacity is below HEX_TEXT_SIZE.
std::size_t RenderIntelHex(const EepromImage& image, char* out, std::size_t capacity);
std::string RenderIntelHex(const EepromImage& image);

// Writes the HEX file with ReplaceFileContent: only a regular file (or a new one) is
// replaced, and only by a complete image.
FileResult WriteIntelHexFile(const char* path, const EepromImage& image);
