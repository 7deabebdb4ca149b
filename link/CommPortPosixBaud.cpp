// termios2 lives in the kernel's headers, whose struct termios clashes with the C
// library's: this file sees only the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

bool SetCustomBaudRate(int handle, std::uint32_t baudRate);
std::uint32_t CurrentBaudRate(int handle);

bool SetCustomBaudRate(int handle, std::uint32_t baudRate) {
    if (baudRate == 0) return false;
    struct termios2 line {};
    if (::ioctl(handle, TCGETS2, &line) != 0) return false;
    line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ospeed = baudRate;
    line.c_ispeed = baudRate;
    return ::ioctl(handle, TCSETS2, &line) == 0;
}

std::uint32_t CurrentBaudRate(int handle) {
    struct termios2 line {};
    if (::ioctl(handle, TCGETS2, &line) != 0) return 0;
    return line.c_ospeed;
}
