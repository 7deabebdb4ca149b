#include "link/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int LINK_DEPTH_MAX = 40;  // as the kernel's own limit for one lookup
constexpr int NAME_ATTEMPTS = 100;

void Describe(FileResult& result, FileError error, int systemError, const char* what) {
    result.error = error;
    result.systemError = systemError;
    char text[128] = "unknown error";
    const char* message = systemError != 0 ? strerror_r(systemError, text, sizeof text) : "";
    std::snprintf(result.reason, sizeof result.reason, "%s%s%s", what, systemError != 0 ? ": " : "",
                  message);
}

FileError Classify(int systemError) {
    switch (systemError) {
        case ENOENT:
        case ENOTDIR:
            return FileError::FolderMissing;
        case EACCES:
        case EPERM:
            return FileError::AccessDenied;
        case EROFS:
            return FileError::ReadOnly;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FileError::DiskFull;
        default:
            return FileError::Io;
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the name the data belongs to. A dangling link leads to the
// file it names, which the write then creates.
bool FollowLinks(const std::string& path, std::string& target, int& error) {
    target = path;
    for (int depth = 0; depth < LINK_DEPTH_MAX; ++depth) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            error = errno;
            return error == ENOENT || error == ENOTDIR;  // creating it will tell
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(target.c_str(), buffer, sizeof buffer);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
            error = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        std::string next(buffer, static_cast<std::size_t>(length));
        if (next.front() != '/') {
            next = FolderOf(target) + "/" + next;
        }
        target = std::move(next);
    }
    error = ELOOP;
    return false;
}

const char* KindName(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// An unnamed file in the target's folder: a process killed before the file is linked in
// leaves nothing behind. It is linked through /proc; without /proc, or on a file system
// that makes no unnamed files, -1.
int CreateUnnamed(const std::string& folder, bool privateStart) {
    const int fd =
        ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, privateStart ? 0600 : 0666);
    if (fd < 0) {
        return -1;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char name[PATH_MAX];
    if (::readlink(path, name, sizeof name) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

unsigned long NameSeed() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 16);
}

// A short name in the target's folder, so that any valid target name leaves room for it.
std::string TemporaryName(const std::string& folder, unsigned long& seed) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char suffix[7] = {};
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        suffix[i] = LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
    }
    return folder + "/.calyx-" + suffix + ".tmp";
}

// A named temporary file, where no unnamed one can be made. An existing target's content
// may be private: its temporary file starts at 0600 and takes the target's mode once
// written; a new file gets 0666 less the umask at once.
int CreateNamed(const std::string& folder, bool privateStart, std::string& name) {
    unsigned long seed = NameSeed();
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        name = TemporaryName(folder, seed);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              privateStart ? 0600 : 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Gives the filled unnamed file a name: the target's own when there is none yet, else a
// temporary one to be renamed over the target. False with errno.
bool NameUnnamed(int fd, const std::string& target, bool exists, std::string& name) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (!exists) {
        if (::linkat(AT_FDCWD, path, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name.clear();
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    unsigned long seed = NameSeed();
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        name = TemporaryName(FolderOf(target), seed);
        if (::linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            name.clear();
            return false;
        }
    }
    name.clear();
    errno = EEXIST;
    return false;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The replacement keeps the old file's owner and group (root rewriting a user's file must
// not take it over). Only a privileged process may give a file away: an ordinary one
// keeps what it may, the group where it belongs to it, and its own owner, as any of its
// new files has.
bool KeepOwner(int fd, const struct stat& existing) {
    constexpr auto SAME_OWNER = static_cast<uid_t>(-1);
    constexpr auto SAME_GROUP = static_cast<gid_t>(-1);
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        return false;
    }
    const uid_t owner = made.st_uid != existing.st_uid ? existing.st_uid : SAME_OWNER;
    const gid_t group = made.st_gid != existing.st_gid ? existing.st_gid : SAME_GROUP;
    if ((owner == SAME_OWNER && group == SAME_GROUP) || ::fchown(fd, owner, group) == 0) {
        return true;
    }
    if (errno == EPERM && owner != SAME_OWNER && group != SAME_GROUP &&
        ::fchown(fd, SAME_OWNER, group) == 0) {
        return true;
    }
    return errno == EPERM;
}

// Fills the temporary file; what failed, or nullptr.
const char* FillTemporary(int fd, const char* data, std::size_t size, const struct stat* existing) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    if (existing != nullptr && !KeepOwner(fd, *existing)) {
        return "cannot keep the file's owner";
    }
    if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0) {
        return "cannot set the file's permissions";
    }
    if (!WriteAll(fd, data, size)) {
        return "cannot write the file";
    }
    if (::fsync(fd) != 0) {
        return "cannot write the file to disk";
    }
    return nullptr;
}

}  // namespace

namespace {

// The file the data belongs to, checked as ExamineTarget does.
FileResult ResolveTarget(const char* path, std::string& target, struct stat& existing,
                         bool& exists) {
    exists = false;
    if (path == nullptr || path[0] == '\0') {
        FileResult result;
        result.error = FileError::EmptyPath;
        std::snprintf(result.reason, sizeof result.reason, "no file name given");
        return result;
    }
    int error = 0;
    if (!FollowLinks(path, target, error)) {
        return FileFailure(error, "cannot follow the file name");
    }
    exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT && errno != ENOTDIR) {
        return FileFailure(errno, "cannot examine the file");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        return FileFailure(FileError::NotRegularFile, 0, KindName(existing.st_mode));
    }
    return {};
}

// Makes the new name durable: until the folder is on disk, a power cut can bring back
// the old file, or lose a new one. The content is in place whatever this reports. A
// folder that may not be read (write and search rights only) cannot be synced; a file
// system that keeps no folder data to sync says EINVAL.
FileResult SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? FileResult{} : FileFailure(errno, "cannot open the folder");
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    if (::close(fd) != 0 && synced) {
        return FileFailure(errno, "cannot write the folder to disk");
    }
    return synced ? FileResult{} : FileFailure(error, "cannot write the folder to disk");
}

}  // namespace

FileResult FileFailure(FileError error, int systemError, const char* what) {
    FileResult result;
    Describe(result, error, systemError, what);
    return result;
}

FileResult FileFailure(int systemError, const char* what) {
    return FileFailure(Classify(systemError), systemError, what);
}

FileResult ExamineTarget(const char* path, bool& exists) {
    std::string target;
    struct stat existing {};
    return ResolveTarget(path, target, existing, exists);
}

FileResult ReplaceFileContent(const char* path, const char* data, std::size_t size) {
    std::string target;
    struct stat existing {};
    bool exists = false;
    if (FileResult checked = ResolveTarget(path, target, existing, exists); !checked.Ok()) {
        return checked;
    }
    const std::string folder = FolderOf(target);
    std::string temporary;  // the temporary file's name, once it has one
    int fd = CreateUnnamed(folder, exists);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        fd = CreateNamed(folder, exists, temporary);
    }
    if (fd < 0) {
        return FileFailure(errno, "cannot create the file");
    }
    const char* failed = FillTemporary(fd, data, size, exists ? &existing : nullptr);
    if (failed == nullptr && unnamed && !NameUnnamed(fd, target, exists, temporary)) {
        failed = "cannot replace the file";
    }
    // A new target may already hold the data under its own name.
    const bool atTarget = failed == nullptr && unnamed && temporary.empty();
    int error = failed != nullptr ? errno : 0;
    if (::close(fd) != 0 && failed == nullptr) {
        failed = "cannot complete the file";
        error = errno;
    }
    if (failed == nullptr && !atTarget && std::rename(temporary.c_str(), target.c_str()) != 0) {
        failed = "cannot replace the file";
        error = errno;
    }
    if (failed != nullptr) {
        if (atTarget || !temporary.empty()) {
            ::unlink(atTarget ? target.c_str() : temporary.c_str());
        }
        return FileFailure(Classify(error), error, failed);
    }
    return SyncFolder(folder);
}

FileKind KindOfFile(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Other;
    }
    if (S_ISREG(info.st_mode)) {
        return FileKind::Regular;
    }
    if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)) {
        return FileKind::NullDevice;
    }
    return FileKind::Other;
}

bool ReadRegularFile(const char* path, std::size_t maxSize, std::string& content) {
    content.clear();
    // Looked at before opening: opening a device can have effects of its own (a serial
    // line raises DTR), and opening a FIFO waits for a writer.
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool usable = regular && static_cast<std::size_t>(info.st_size) <= maxSize;
    if (usable) {
        content.resize(static_cast<std::size_t>(info.st_size));
    }
    std::size_t done = 0;
    bool ok = usable;
    while (ok && done < content.size()) {
        const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        ok = got >= 0;
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    const int readError = errno;
    ::close(fd);
    content.resize(ok ? done : 0);
    errno = regular && !usable ? EFBIG : readError;
    return ok;
}
