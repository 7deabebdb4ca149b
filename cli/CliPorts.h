#pragma once
// Where calyx-cli's commands find their port: [Configure] and [Ports] of the settings
// file, and a port named on the command line ("COMn" or a device path or address).

#include <cstdint>
#include <string>
#include <vector>

#include "link/IniFile.h"
#include "link/PortEnumeration.h"

struct ConfiguredLine {
    std::uint16_t portNumber = 1;
    std::uint32_t baudRate = 0;
    std::uint8_t parity = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 0;
};

// [Configure] read as the graphical program reads it.
ConfiguredLine ReadConfigure(const IniDocument& config);
// True with the number for "COM1" to "COM256" (either letter case).
bool IsComName(const std::string& name, std::uint16_t& number);
// Maps `number` to `path`, replacing an entry of that number.
void SetEntry(std::vector<PortMapEntry>& entries, std::uint16_t number, const std::string& path);
// A device path keeps the COM number the port list gives it (ttyS0 is COM1 here as in
// the list and the port dialog); a node of a numbered kind that is not listed now keeps
// its kind's number unless a [Ports] entry holds that; any other path gets a free number.
std::uint16_t ComNumberOfPath(const std::string& path, const std::vector<PortMapEntry>& entries,
                              const EnumerationRoots& roots);
// The COM number of a port as --port takes it; a path (or network address) is added to
// `entries` under its number and returned in `mappedPath`, a COM name leaves it empty.
std::uint16_t ResolvePortName(const std::string& port, std::vector<PortMapEntry>& entries,
                              const EnumerationRoots& roots, std::string& mappedPath);
