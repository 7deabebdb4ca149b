#pragma once
// Whole-file writes that never leave a half-written or clobbered target, and reads that
// take only regular files (a FIFO or device named as a settings file must not block or
// be consumed).

#include <sys/types.h>

#include <cstddef>
#include <string>

enum class FileError {
    None,
    EmptyPath,
    FolderMissing,   // the target's folder does not exist
    AccessDenied,    // no right to create or replace files there
    ReadOnly,        // read-only file system
    DiskFull,        // no space or quota left, or the file size limit
    NotRegularFile,  // the target is a folder, device, FIFO or socket: it is left alone
    Io,              // anything else the system reported
};

struct FileResult {
    FileError error = FileError::None;
    int systemError = 0;    // errno of the failing call, 0 when none
    char reason[160] = {};  // what failed, with the system's text for systemError

    bool Ok() const { return error == FileError::None; }
};

// Replaces the file at path with data. A symbolic link is followed to the file it names
// (the link stays); an existing target keeps its permission bits, its group and its
// owner (a process that may not give files away keeps its own owner, and the group only
// where it belongs to it); a new one gets 0666 less the umask. The data goes to a
// temporary file beside the target, is synced and renamed over it only when every step
// succeeded; on failure the target is unchanged and the temporary file is gone, except
// when only the final sync of the folder failed. The temporary file has no name until it
// is complete where the file system allows (O_TMPFILE), so a killed process leaves none
// behind.
FileResult ReplaceFileContent(const char* path, const char* data, std::size_t size);

// Whether ReplaceFileContent may replace what path names: Ok with exists set, or the
// reason it may not (NotRegularFile for a folder, device, FIFO or socket).
FileResult ExamineTarget(const char* path, bool& exists);

// A failure of the call named by `what`, classified by its errno (0: none).
FileResult FileFailure(FileError error, int systemError, const char* what);
FileResult FileFailure(int systemError, const char* what);

// What a path names, after symbolic links.
enum class FileKind { Missing, Regular, NullDevice, Other };
FileKind KindOfFile(const char* path);

// The whole content of a regular file of at most maxSize bytes; false when the path is
// missing, not a regular file, too large (errno EFBIG) or unreadable. Never blocks on a
// FIFO.
bool ReadRegularFile(const char* path, std::size_t maxSize, std::string& content);
