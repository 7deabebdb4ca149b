/*
 * Turns what the user or the settings file says about a serial port into a COM number plus, where
 * needed, a device path. A name of COM form yields its number directly. Other names become paths
 * that are matched against the listed devices, then numbered from the node's name, then given the
 * lowest free number. The resulting pair goes into the caller's entries, so later lookups with the
 * same list see it.
 */
#include "cli/CliPorts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The lowest COM number that no present port and no [Ports] entry uses.
std::uint16_t FreeComNumber(const std::vector<SerialDevice>& devices,
                            const std::vector<PortMapEntry>& entries) {
    for (std::uint16_t number = 1; number <= COM_MAX; ++number) {
        bool used = false;
        for (const SerialDevice& device : devices) {
            used = used || device.number == number;
        }
        for (const PortMapEntry& entry : entries) {
            used = used || entry.number == number;
        }
        if (!used) {
            return number;
        }
    }
    // 0 means that every number up to COM_MAX is in use.
    return 0;
}

// stat follows symbolic links, so a link and the node it points to compare equal. Identical
// strings match even when nothing exists at that path.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return a == b || (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
                      first.st_dev == second.st_dev && first.st_ino == second.st_ino);
}

}  // namespace

ConfiguredLine ReadConfigure(const IniDocument& config) {
    ConfiguredLine line;
    const std::string port = config.Read("Configure", "PORT");
    // substr(3, 3) throws on a shorter string. "COM12" gives 12, and a bare "COM" gives 0.
    if (port.size() >= 3) {
        line.portNumber =
            static_cast<std::uint16_t>(std::strtol(port.substr(3, 3).c_str(), nullptr, 10));
    }
    line.baudRate = static_cast<std::uint32_t>(
        std::strtol(config.Read("Configure", "BAUDRATE").substr(0, 6).c_str(), nullptr, 10));
    static constexpr const char* PARITY[] = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
    const std::string parity = config.Read("Configure", "PARITEBIT");
    // Text outside the table leaves the field at its initial value; the match is exact and
    // case-sensitive.
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (parity == PARITY[i]) {
            line.parity = i;
        }
    }
    const std::string dataBits = config.Read("Configure", "DATABIT");
    // Only the first character counts; anything but 5 to 7 keeps the initial value.
    if (!dataBits.empty() && dataBits[0] >= '5' && dataBits[0] <= '7') {
        line.dataBits = static_cast<std::uint8_t>(dataBits[0] - '0');
    }
    static constexpr const char* STOP[] = {"1", "1.5", "2"};
    const std::string stopBits = config.Read("Configure", "STOPBIT");
    for (std::uint8_t i = 0; i < 3; ++i) {
        if (stopBits == STOP[i]) {
            line.stopBits = i;
        }
    }
    return line;
}

// Takes one to three digits after "COM" or "com", so "COM007" is 7 while "Com7" fails. An
// out-of-range number is still written to the output, so check the result first.
bool IsComName(const std::string& name, std::uint16_t& number) {
    if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0) ||
        name.find_first_not_of("0123456789", 3) != std::string::npos || name.size() > 6) {
        return false;
    }
    const unsigned long value = std::strtoul(name.c_str() + 3, nullptr, 10);
    number = static_cast<std::uint16_t>(value);
    return value >= 1 && value <= COM_MAX;
}

// Keeps one entry per number: an existing one gets the new path.
void SetEntry(std::vector<PortMapEntry>& entries, std::uint16_t number, const std::string& path) {
    for (PortMapEntry& entry : entries) {
        if (entry.number == number) {
            entry.path = path;
            return;
        }
    }
    entries.push_back({number, path});
}

std::uint16_t ComNumberOfPath(const std::string& path, const std::vector<PortMapEntry>& entries,
                              const EnumerationRoots& roots) {
    const std::vector<SerialDevice> devices = ListSerialDevices(entries, roots);
    for (const SerialDevice& device : devices) {
        if (SameFile(device.path, path)) {
            return device.number;
        }
    }
    const std::string folder = roots.devDir + "/";
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
        const std::uint16_t number = ComNumberOfNode(std::string_view(path).substr(folder.size()));
        // An entry may already map this number to another path, and reusing it would make SetEntry
        // overwrite that mapping.
        const bool taken =
            std::any_of(entries.begin(), entries.end(),
                        [number](const PortMapEntry& e) { return e.number == number; });
        if (number != 0 && !taken) {
            return number;
        }
    }
    return FreeComNumber(devices, entries);
}

std::uint16_t ResolvePortName(const std::string& port, std::vector<PortMapEntry>& entries,
                              const EnumerationRoots& roots, std::string& mappedPath) {
    std::uint16_t number = 0;
    if (IsComName(port, number)) {
        // An empty path tells the caller that a COM name was given and that entries is unchanged.
        mappedPath.clear();
        return number;
    }
    // A name without a slash is taken as a node in devDir.
    mappedPath = port.find('/') == std::string::npos ? roots.devDir + "/" + port : port;
    number = ComNumberOfPath(mappedPath, entries, roots);
    SetEntry(entries, number, mappedPath);
    return number;
}
