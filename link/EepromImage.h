#pragma once
// The device's 1024-byte parameter memory image, assembled from DeviceState, and its
// Intel HEX file (32-byte data records at 0x4000, CR LF line ends).

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t IMAGE_SIZE = 1024;
inline constexpr std::uint16_t EEPROM_BASE = 0x4000;
inline constexpr std::size_t HEX_RECORD_BYTES = 32;
// 32 data lines of 77 characters and ":00000001FF" with its CR LF.
inline constexpr std::size_t HEX_TEXT_SIZE = (IMAGE_SIZE / HEX_RECORD_BYTES) * 77 + 13;

using EepromImage = std::uint8_t[IMAGE_SIZE];

// Caller holds stateLock.
void BuildEepromImage(EepromImage& image);

// Writes the HEX text into out (no NUL added); returns its length, or 0 when the
// capacity is below HEX_TEXT_SIZE.
std::size_t RenderIntelHex(const EepromImage& image, char* out, std::size_t capacity);
std::string RenderIntelHex(const EepromImage& image);

enum class FileError {
    None,
    EmptyPath,
    FolderMissing,  // the target's folder does not exist
    AccessDenied,   // no right to create or replace files there
    ReadOnly,       // read-only file system
    DiskFull,       // no space or quota left, or the file size limit
    Io,             // anything else the system reported
};

struct FileResult {
    FileError error = FileError::None;
    int systemError = 0;    // errno of the failing call, 0 when none
    char reason[160] = {};  // what failed, with the system's text for systemError

    bool Ok() const { return error == FileError::None; }
};

// Writes the HEX file through a temporary file in the target's folder that replaces the
// target only when complete; on failure the target is unchanged and no file is left.
FileResult WriteIntelHexFile(const char* path, const EepromImage& image);
