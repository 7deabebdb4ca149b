/*
 * Passes trace lines from the link's worker thread to a file, through a descriptor and an error
 * code held in atomics. The first write error stops further lines and is kept for FinishTraceFile
 * to report.
 */
#include "app/TraceFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "link/LinkEngine.h"

namespace {

std::atomic<int> traceFd{-1};
std::atomic<int> writeError{0};

std::string SystemText(int error) {
    char text[128] = "unknown error";
    // The GNU strerror_r may return a string of its own and leave text untouched.
    return strerror_r(error, text, sizeof text);
}

// Worker thread: one call per line, newline included, so lines never interleave.
void WriteLine(const char* line, std::size_t length) {
    const int fd = traceFd.load();
    if (fd < 0 || writeError.load() != 0) return;
    iovec parts[2] = {{const_cast<char*>(line), length}, {const_cast<char*>("\n"), 1}};
    const ssize_t written = ::writev(fd, parts, 2);
    // A short write sets no errno, so EIO stands for it.
    if (written != static_cast<ssize_t>(length + 1)) writeError.store(written < 0 ? errno : EIO);
}

}  // namespace

bool StartTraceFile(const std::string& path, std::string& failure) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        failure = path + ": " + SystemText(errno);
        return false;
    }
    writeError.store(0);
    traceFd.store(fd);
    // Installed last, so the first line finds the descriptor and a cleared error.
    SetTraceFunction(WriteLine);
    return true;
}

bool FinishTraceFile(std::string& failure) {
    SetTraceFunction(nullptr);
    const int fd = traceFd.exchange(-1);
    if (fd < 0) return true;
    const int lineError = writeError.load();
    const bool closed = ::close(fd) == 0;
    if (lineError == 0 && closed) return true;
    // A line's error came first and takes precedence over the one from close.
    failure = SystemText(lineError != 0 ? lineError : errno);
    return false;
}
