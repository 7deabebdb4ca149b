#pragma once
// The one table from a port error to the text the user reads (a [String] key of the
// language file), and the check the port dialog uses to explain a port it could not
// open.

#include <QString>
#include <string>
#include <vector>

#include "link/CommPort.h"

// [String] key for the error; nullptr for PortError::None.
const char* PortErrorKey(PortError error);
// The text of the key; a permission error names the group to join or the device's owner,
// as the node at `path` says.
QString PortErrorText(PortError error, const std::string& path = {});

// Why the local port of COM `number` failed and which port that is, e.g. "No permission
// ...\nFT232R USB UART – /dev/ttyUSB0 (COM33)"; empty when the reason is not known.
QString LocalPortDetail(PortError error, std::uint16_t number,
                        const std::vector<PortMapEntry>& overrides);

// For a COM number mapped to a device server: why the connection failed and the server
// as the port dialog names it, e.g. "The device server refused the connection.\nTCP
// 192.0.2.10:4001 (COM9)". Empty for a local port.
QString NetworkPortDetail(PortError error, std::uint16_t number,
                          const std::vector<PortMapEntry>& overrides);

// Why this user could not open the device node (PortError::None when access is fine).
PortError PortAccessError(const std::string& path);
