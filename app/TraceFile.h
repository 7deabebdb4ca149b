#pragma once
// calyx --trace FILE: the link engine's trace lines, one per line, in a file.

#include <string>

// Creates or empties `path` and sends the trace there from now on; false with the
// reason when the file cannot be opened.
bool StartTraceFile(const std::string& path, std::string& failure);
// Ends the trace and closes the file, once the link worker has stopped; false with the reason when
// a line or the close failed (the trace stops at the first line that cannot be written).
bool FinishTraceFile(std::string& failure);
