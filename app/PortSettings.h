#pragma once
// A link's port settings in Config.ini [Configure], and the [Ports] mapping of COM
// numbers to device nodes.

#include "link/SafeFile.h"

class CLinkEngine;

// Reads [Configure] into the link's port settings and [Ports] into its overrides.
void LoadPortSettings(CLinkEngine& link);
// Writes the link's port settings into [Configure], all in one replacement of the file.
FileResult SavePortSettings(CLinkEngine& link);
