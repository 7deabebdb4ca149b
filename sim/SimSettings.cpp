/*
 * Finds the program's folder through /proc and looks up the factory-reset code, first in the
 * environment and then in the settings file.
 */
#include "sim/SimSettings.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "link/IniFile.h"
#include "sim/ProgramPaths.h"

namespace {

constexpr std::size_t RESET_CODE_MAX = 31;  // what the request can carry

}  // namespace

std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    std::string folder(path, static_cast<std::size_t>(n));
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

std::string ResetCodeFromSettings(const std::string& settingsFile) {
    std::string code = IniRead(settingsFile, "Device", "FACTORY_RESET_CODE");
    if (code.size() > RESET_CODE_MAX) {
        code.resize(RESET_CODE_MAX);
    }
    return code;
}

std::string DefaultResetCode() {
    // A variable that is set but empty still wins and gives an empty code.
    if (const char* code = std::getenv("CALYX_RESET_CODE")) {
        return code;
    }
    return ResetCodeFromSettings(RunningProgramPaths().settingsFile);
}
