#pragma once
// The machine's serial ports under COM numbers: the serial device nodes found in sysfs,
// numbered by kind (ttyS<k> COM k+1, ttyUSB<k> COM k+33, ttyACM<k> COM k+65, others
// COM 97 upwards in name order), plus the [Ports] entries of Config.ini, which add
// ports or replace the node of a number.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/CommPort.h"

struct SerialDevice {
    std::string friendlyName;  // e.g. "FT232R USB UART – /dev/ttyUSB0 (COM33)"
    std::string path;          // device node to open
    std::uint16_t number = 0;  // the n of COMn
};

inline constexpr std::uint16_t COM_MAX = 256;

// Present ports in COM-number order. A [Ports] entry is present while its path exists
// (a symbolic link is followed).
std::vector<SerialDevice> ListSerialDevices(const std::vector<PortMapEntry>& overrides,
                                            const EnumerationRoots& roots = {});

// Whether ListSerialDevices(overrides, roots) would still list `device` under its number,
// told from that device alone: its [Ports] path, or its sysfs node and device node. False
// also when only a full listing can tell (the nodes numbered from COM 97 in name order
// shift when another one comes or goes).
bool StillListed(const SerialDevice& device, const std::vector<PortMapEntry>& overrides,
                 const EnumerationRoots& roots);

// The COM number of a sysfs node name ("ttyUSB0" -> 33); others are numbered by the
// caller. 0 for names outside the three numbered kinds.
std::uint16_t ComNumberOfNode(std::string_view node);

// "COM3" or "\\.\COM12" -> 3 or 12; 0 when the name is not of that form.
std::uint16_t ComNumberOfDeviceName(std::string_view name);

// "COMn" for 1-9, "\\.\COMn" for 10-256; empty outside 1-256.
std::string DeviceNameOfPort(std::uint16_t number);

// The number of the " (COMn)" that ends every friendly name: the number after the last
// "(COM" (a device's path or product string before it may hold one too), that "(" not
// being the first character; leading digits only, no digits giving 0. -1 when there is
// no such "(COM".
int ComNumberInFriendlyName(std::string_view friendlyName);

// The name a scan opens for a friendly name: from its last "(" on, a part of 6
// characters gives "COMn", of 7 or 8 "\\.\COMnn"; any other length gives "".
std::string ScanPathOfFriendlyName(std::string_view friendlyName);

// Config.ini [Ports] lines ("COM5", "/dev/pts/7") as entries; malformed keys are skipped.
std::vector<PortMapEntry> PortOverridesFromIni(
    const std::vector<std::pair<std::string, std::string>>& section);
