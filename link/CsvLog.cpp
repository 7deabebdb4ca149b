/*
 * Logs text rows to one path, opening it at the first Write and putting the header in first when
 * the file is empty. Header and rows both go through Append, so both get the same rollback, and
 * both must bring their own line ends. Close syncs and reports errors, while the destructor only
 * releases the descriptor.
 */
#include "link/CsvLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

CCsvLog::CCsvLog(std::string path, bool append, std::string header)
    : path_(std::move(path)), append_(append), header_(std::move(header)) {}

CCsvLog::~CCsvLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CCsvLog::Write(const std::string& row, std::string& failure) {
    if (path_.empty()) {
        return true;
    }
    if (fd_ < 0 && !Open(failure)) {
        return false;
    }
    return Append(row, failure);
}

bool CCsvLog::Close(std::string& failure) {
    if (fd_ < 0) {
        return true;
    }
    const bool synced = !regular_ || ::fsync(fd_) == 0;
    // Saved at once because close() may overwrite errno; when both calls fail, the sync error is
    // the one reported.
    const int syncError = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (synced && closed) {
        return true;
    }
    failure = Failure(synced ? errno : syncError);
    return false;
}

bool CCsvLog::Open(std::string& failure) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append_ ? O_APPEND : O_TRUNC);
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ < 0) {
        failure = Failure(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        failure = Failure(errno);
        return false;
    }
    regular_ = S_ISREG(info.st_mode);
    return info.st_size != 0 || Append(header_, failure);
}

// The text in one write. A short one is followed by the rest, which then fails with the
// reason (a full disk takes what fits before it says ENOSPC); on failure the file is cut
// back to where the text began.
bool CCsvLog::Append(const std::string& text, std::string& failure) {
    // Seeking to the end each time also repairs the offset after a cut, since ftruncate() shortens
    // the file but leaves the offset where the failed write stopped.
    const off_t start = regular_ ? ::lseek(fd_, 0, SEEK_END) : 0;
    if (start < 0) {
        failure = Failure(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // Kept before ftruncate() can change errno; a write that returns 0 sets none, so EIO
            // stands in.
            const int error = written < 0 ? errno : EIO;
            const bool cut = done == 0 || !regular_ || ::ftruncate(fd_, start) == 0;
            failure = Failure(error, cut ? "" : " (its last row is incomplete)");
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string CCsvLog::Failure(int error, const char* aside) const {
    char text[128] = "unknown error";
    return path_ + ": " + strerror_r(error, text, sizeof text) + aside;
}
