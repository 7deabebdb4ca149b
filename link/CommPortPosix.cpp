#include "link/CommPortPosix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "link/PortOwnership.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RateEntry {
    std::uint32_t rate;
    speed_t speed;
};

constexpr RateEntry STANDARD_RATES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

int RemainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

constexpr short LINE_GONE = POLLHUP | POLLERR | POLLNVAL;

// poll() for one event until the deadline, across signals. Returns the revents seen,
// 0 on time-out.
short PollUntil(int handle, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{handle, events, 0};
        int ready = ::poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return POLLERR;
    }
}

void SleepUntil(Clock::time_point deadline) {
    while (Clock::now() < deadline) ::poll(nullptr, 0, RemainingMs(deadline));
}

// TIOCEXCL turns away every later open except root's: another program's claim is seen
// only by asking the terminal.
bool HeldExclusively(int handle) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ::ioctl(handle, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)handle;
    return false;
#endif
}

// Errors after which the handle will never carry data again.
bool IsLineGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

}  // namespace

PortError PortErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return PortError::None;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return PortError::NotPresent;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortError::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return PortError::Busy;
        case ENOTTY:
        case EISDIR:  // a [Ports] entry or --port naming a directory
            return PortError::NotASerialPort;
        case EINVAL:
            return PortError::BadSettings;
        case ETIMEDOUT:
            return PortError::TimedOut;
        case ECONNREFUSED:
            return PortError::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return PortError::HostUnreachable;
        default:
            return PortError::Io;
    }
}

speed_t StandardSpeed(std::uint32_t baudRate) {
    for (const RateEntry& entry : STANDARD_RATES)
        if (entry.rate == baudRate) return entry.speed;
    return B0;
}

RateChange MakeRawLine(termios& line, const LineSettings& settings) {
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                           ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;

    static constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    if (settings.dataBits >= 5 && settings.dataBits <= 8) {
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        line.c_cflag |= SIZES[settings.dataBits - 5];
    }

    // Mark and space are the "stick" parities: CMSPAR with PARODD meaning mark.
    static constexpr tcflag_t PARITIES[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                            PARENB | CMSPAR};
    if (settings.parity < 5) {
        line.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        line.c_cflag |= PARITIES[settings.parity];
    }

    // Linux UARTs know no one and a half stop bits; two is the nearest that still frames.
    if (settings.stopBits == 0) line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (settings.stopBits == 1 || settings.stopBits == 2) line.c_cflag |= CSTOPB;

    RateChange change = RateChange::Kept;
    if (settings.baudRate != 0) {
        speed_t speed = StandardSpeed(settings.baudRate);
        if (speed != B0) {
            cfsetospeed(&line, speed);
            cfsetispeed(&line, speed);
            change = RateChange::Standard;
        } else {
            change = RateChange::Custom;
        }
    }
    // Writing B0 back would drop the modem lines.
    if (cfgetospeed(&line) == B0) {
        cfsetospeed(&line, B9600);
        cfsetispeed(&line, B9600);
    }
    return change;
}

int OpenPortHandle(const std::string& path, PortError* error) {
    int handle = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        *error = PortErrorFromErrno(errno);
        if (*error == PortError::PermissionDenied) *error = PermissionError(path);
        return -1;
    }
    auto fail = [&](PortError why) {
        ::close(handle);
        *error = why;
        return -1;
    };
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISCHR(info.st_mode))
        return fail(PortError::NotASerialPort);
    // TIOCEXCL keeps other users out but lets root through; the lock stops everyone
    // who asks for it the same way.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) return fail(PortErrorFromErrno(errno));
    termios line{};
    if (::tcgetattr(handle, &line) != 0 && errno == ENOTTY) return fail(PortError::NotASerialPort);
    // A handle is never kept on a terminal that was already exclusive, so the claim that
    // closing clears is always this program's own.
    if (HeldExclusively(handle)) return fail(PortError::Busy);
    if (::ioctl(handle, TIOCEXCL) != 0 && errno == EBUSY) return fail(PortError::Busy);
    *error = PortError::None;
    return handle;
}

void ConfigurePortHandle(int handle, const LineSettings& settings) {
    termios line{};
    if (::tcgetattr(handle, &line) != 0) return;
    RateChange change = MakeRawLine(line, settings);
    ::tcsetattr(handle, TCSANOW, &line);
    // Pseudo-terminals and some USB drivers refuse custom rates; the line keeps its rate.
    if (change == RateChange::Custom) SetCustomBaudRate(handle, settings.baudRate);
}

bool ClosePortHandle(int handle) {
    if (handle < 0) return false;
    // The exclusive flag outlives the descriptor on a terminal that stays allocated
    // (a pseudo-terminal whose master is still open).
    ::ioctl(handle, TIOCNXCL);
    ::close(handle);  // Linux releases the descriptor even when close reports an error
    return true;
}

bool PortHandleHungUp(int handle) {
    pollfd entry{handle, 0, 0};  // hang-up and error are reported without being asked for
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & LINE_GONE) != 0;
}

std::uint32_t WritePortHandle(int handle, const char* data, std::uint32_t length,
                              std::uint32_t timeoutMs, bool* lineLost) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ::tcflush(handle, TCIOFLUSH);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t written = ::write(handle, data + done, length - done);
        if (written > 0) {
            done += static_cast<std::uint32_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            *lineLost = IsLineGone(errno);
            return 0;
        }
        short events = PollUntil(handle, POLLOUT, deadline);
        if (events & LINE_GONE) {
            *lineLost = true;
            return 0;
        }
        if (events == 0) {
            ::tcflush(handle, TCOFLUSH);  // the rest of the frame must not go out late
            return 0;
        }
    }
    return done;
}

// With VMIN and VTIME 0 a read returns what is there, and 0 both when nothing is and
// when the line hung up: only a 0 after poll() reported the port readable is a hang-up.
// The common call, right after a wait saw characters, costs one read.
bool ReadPortHandle(int handle, char* buffer, std::uint32_t capacity, std::uint32_t* count,
                    std::uint32_t timeoutMs, bool* lineLost) {
    *count = 0;
    bool polled = false;
    for (;;) {
        const ssize_t got = ::read(handle, buffer, capacity);
        if (got > 0) {
            *count = static_cast<std::uint32_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (!polled && (got == 0 || errno == EAGAIN)) {
            short events =
                PollUntil(handle, POLLIN, Clock::now() + std::chrono::milliseconds(timeoutMs));
            if (events & LINE_GONE) {
                *lineLost = true;
                return false;
            }
            if (events == 0) return false;
            polled = true;
            continue;
        }
        // End of file on a terminal is a hang-up.
        *lineLost = got == 0 || IsLineGone(errno);
        return false;
    }
}

WaitResult WaitPortReadable(int handle, std::uint32_t timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    short events = PollUntil(handle, POLLIN, deadline);
    if (events & LINE_GONE) {
        SleepUntil(deadline);
        return WaitResult::LineLost;
    }
    return events & POLLIN ? WaitResult::Ready : WaitResult::TimedOut;
}
