/*
 * Reads a secret as one line, from a file or typed at the controlling terminal, and compares it
 * with a stored hash. Both readers open their own descriptor, take the bytes through ReadLine and
 * close the descriptor before returning a SecretRead. The caller owns the string it gets back and
 * has to call WipeSecret when done with it.
 */
#include "cli/CliSecrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/SecretCheck.h"

namespace {

constexpr std::size_t SECRET_MAX = 256;

// Reads up to a newline or the end; false when nothing came or the line is too long.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {  // Ctrl-C at the prompt too: nothing is taken from a line cut short
            WipeSecret(line);
            return false;
        }
        if (n == 0 || c == '\n') {
            break;
        }
        // A line of exactly 256 characters passes and the 257th fails it; a '\r' before the
        // newline counts too.
        if (line.size() >= SECRET_MAX) {
            WipeSecret(line);
            return false;
        }
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return !line.empty();
}

}  // namespace

SecretRead ReadSecretFile(const std::string& path, std::string& secret) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. With O_NOFOLLOW a final
    // symbolic link fails with ELOOP, which ends as Unsafe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT ? SecretRead::Missing : SecretRead::Unsafe;
    }
    struct stat info {};
    SecretRead result = SecretRead::Unsafe;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        // An empty first line, a failed read and a line over the limit also end as Missing.
        result = ReadLine(fd, secret) ? SecretRead::Read : SecretRead::Missing;
    }
    ::close(fd);
    return result;
}

SecretRead ReadSecretFromTerminal(const char* prompt, std::string& secret) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return SecretRead::Missing;
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return SecretRead::Missing;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    bool read = false;
    // TCSAFLUSH drops whatever was typed before the prompt, so it cannot become part of the
    // secret.
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
        const std::size_t length = std::strlen(prompt);
        read = ::write(fd, prompt, length) == static_cast<ssize_t>(length) && ReadLine(fd, secret);
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        // The newline the hidden typing did not echo; without it only the layout suffers.
        [[maybe_unused]] const ssize_t echoed = ::write(fd, "\n", 1);
    }
    ::close(fd);
    return read ? SecretRead::Read : SecretRead::Missing;
}

bool SecretMatches(const std::string& settingsFile, const char* section, const char* key,
                   const std::string& secret) {
    SecretCheck check;
    check.secret = secret;
    check.hash = StoredSecretHash(settingsFile, section, key);
    const bool matches = check.Verify();
    // Only the copy made for the check is wiped; the caller's string stays as it was.
    WipeSecret(check.secret);
    return matches;
}

void WipeSecret(std::string& secret) {
    if (!secret.empty()) {
        ::explicit_bzero(secret.data(), secret.size());
    }
    secret.clear();
}
