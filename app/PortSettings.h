#pragma once
// The serial settings of commPort in Config.ini [Configure], and the [Ports] mapping
// of COM numbers to device nodes.

#include "link/SafeFile.h"

// Reads [Configure] into commPort (under queueLock) and [Ports] into its overrides.
void LoadPortSettings();
// Writes commPort's settings into [Configure], all in one replacement of the file.
FileResult SavePortSettings();
