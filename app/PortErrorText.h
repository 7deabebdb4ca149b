#pragma once
// The one table from a port error to the text the user reads (a [String] key of the
// language file), and the check the port dialog uses to explain a port it could not
// open.

#include <QString>
#include <string>

#include "link/CommPort.h"

// [String] key for the error; nullptr for PortError::None.
const char* PortErrorKey(PortError error);
QString PortErrorText(PortError error);

// Why this user could not open the device node (PortError::None when access is fine).
PortError PortAccessError(const std::string& path);
