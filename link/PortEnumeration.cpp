/*
 * Builds the serial port list from tty entries that have hardware behind them and a matching
 * device node, then lets the configured overrides replace or add numbers. ListSerialDevices drives
 * this: SerialNodes collects and sorts the nodes, DescriptionOf and FriendlyName make the text,
 * and the overrides are applied in their given order before the final sort. StillListed repeats
 * the same tests for one device without a scan, so a change to the listing rules has to be made in
 * both. The other exported functions convert between COM numbers, device names and friendly names.
 * Nothing is cached between calls.
 */
#include "link/PortEnumeration.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "link/NetPort.h"

namespace {

// Keeps "name + flag" well inside the 255 characters a port-list reader accepts.
constexpr std::size_t FRIENDLY_NAME_MAX = 200;
// Width of each kind's number block; the first numbers in NUMBERED_KINDS lie this far apart, so
// raising it alone would make the blocks overlap.
constexpr unsigned NODES_PER_KIND = 32;
constexpr std::uint16_t OTHER_NODES_FIRST = 97;

struct NodeKind {
    std::string_view prefix;
    std::uint16_t firstNumber;
    std::string_view description;  // when the hardware names nothing better
};

constexpr NodeKind NUMBERED_KINDS[] = {
    {"ttyS", 1, "Communications Port"},
    {"ttyUSB", 33, "USB Serial Port"},
    {"ttyACM", 65, "USB Serial Device"},
};

// "ttyUSB12" -> prefix "ttyUSB", index 12; false when the name has no trailing digits.
bool SplitNode(std::string_view node, std::string_view* prefix, unsigned* index) {
    std::size_t digits = node.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(node[digits - 1]))) --digits;
    // Six digits at most keep the index well inside unsigned. On failure the outputs stay
    // untouched, which SerialNodes relies on for its default prefix.
    if (digits == node.size() || node.size() - digits > 6) return false;
    *prefix = node.substr(0, digits);
    *index =
        static_cast<unsigned>(std::strtoul(std::string(node.substr(digits)).c_str(), nullptr, 10));
    return true;
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A missing or unreadable file gives an empty string, the same as an empty first line.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Serial8250 registers a node for every possible port; only those with a UART behind
// them have a non-zero type.
bool HasHardware(const std::string& ttyDir, std::string_view node) {
    if (!Exists(ttyDir + "/device")) return false;
    // The digit test limits the type check to plain ttyS<k> names; a name such as ttySAC0 skips
    // it.
    if (node.substr(0, 4) == "ttyS" && node.size() > 4 &&
        std::isdigit(static_cast<unsigned char>(node[4]))) {
        std::string type = FirstLine(ttyDir + "/type");
        // A missing or empty type file does not rule the port out, only a value that reads as
        // zero.
        if (!type.empty() && std::strtol(type.c_str(), nullptr, 10) == 0) return false;
    }
    return true;
}

// USB adapters carry their product string on the USB device, one or two levels above
// the node's device (interface, then device).
std::string ProductName(const std::string& ttyDir) {
    // The link is resolved first because cutting components off the unresolved path would climb
    // the tty class directory instead of the device tree.
    std::string dir = RealPath(ttyDir + "/device");
    // Three rounds look at the device itself and two parents: a ttyUSB device sits below its
    // interface, while a ttyACM device is the interface.
    for (int level = 0; level < 3 && !dir.empty(); ++level) {
        std::string product = FirstLine(dir + "/product");
        if (!product.empty()) return product;
        std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
    }
    return {};
}

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most the first `bytes` bytes of text, ending on a UTF-8 character boundary.
std::string Utf8Head(const std::string& text, std::size_t bytes) {
    // text[bytes] is the first byte to be dropped; if it continues a character, the cut moves back
    // to that character's start. With a two-byte character at offsets 4 and 5 and a limit of 5,
    // four bytes remain.
    if (text.size() <= bytes) return text;
    while (bytes > 0 && IsUtf8Continuation(text[bytes])) --bytes;
    return text.substr(0, bytes);
}

// At most the last `bytes` bytes of text, starting on a UTF-8 character boundary.
std::string Utf8Tail(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // Here the cut moves forward instead, so the result can be shorter than the limit but never
    // longer.
    std::size_t start = text.size() - bytes;
    while (start < text.size() && IsUtf8Continuation(text[start])) ++start;
    return text.substr(start);
}

std::string FriendlyName(std::string description, const std::string& path, std::uint16_t number) {
    std::string suffix = " (COM" + std::to_string(number) + ")";
    const std::string_view dash = " \u2013 ";
    const std::string_view ellipsis = "\u2026";
    // Sizes are in bytes: for COM33 the suffix takes 8 and the dash with its spaces 5, leaving
    // 187. The description gets at most 93 of these and the path whatever remains, at least 94. A
    // longer path loses its front, so the node name at its end stays visible.
    std::size_t room = FRIENDLY_NAME_MAX - suffix.size() - dash.size();
    for (char& c : description)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    description = Utf8Head(description, room / 2);
    std::size_t pathRoom = room - description.size();
    std::string shownPath =
        path.size() <= pathRoom
            ? path
            : std::string(ellipsis) + Utf8Tail(path, pathRoom - ellipsis.size());
    return description + std::string(dash) + shownPath + suffix;
}

// The product string wins, then the text of the node's kind, then a generic name. The kind is
// matched by prefix alone, so an index too high for a COM number still gets its description.
std::string DescriptionOf(const std::string& sysClassTty, std::string_view node) {
    std::string product =
        sysClassTty.empty() ? std::string() : ProductName(sysClassTty + "/" + std::string(node));
    if (!product.empty()) return product;
    for (const NodeKind& kind : NUMBERED_KINDS) {
        std::string_view prefix;
        unsigned index = 0;
        if (SplitNode(node, &prefix, &index) && prefix == kind.prefix)
            return std::string(kind.description);
    }
    return "Serial Port";
}

struct Node {
    std::string name;
    std::string prefix;
    unsigned index = 0;
};

std::vector<Node> SerialNodes(const EnumerationRoots& roots) {
    std::vector<Node> nodes;
    if (roots.sysClassTty.empty()) return nodes;
    DIR* dir = ::opendir(roots.sysClassTty.c_str());
    if (!dir) return nodes;
    while (dirent* entry = ::readdir(dir)) {
        // Copied at once, since the next readdir call may overwrite the entry.
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (!HasHardware(roots.sysClassTty + "/" + name, name)) continue;
        if (!Exists(roots.devDir + "/" + name)) continue;
        nodes.push_back({name, {}, 0});
    }
    ::closedir(dir);
    for (Node& node : nodes) {
        // A name without a usable trailing number keeps its whole name as prefix and index 0.
        std::string_view prefix = node.name;
        SplitNode(node.name, &prefix, &node.index);
        node.prefix = prefix;
    }
    // Comparing the index as a number puts ttyUSB2 before ttyUSB10. This order also decides which
    // COM numbers the nodes outside the numbered kinds receive.
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.index < b.index;
    });
    return nodes;
}

std::string OverrideDescription(const std::string& path, const EnumerationRoots& roots) {
    // Resolving the path lets a symbolic link take the description of the node it points to.
    std::string target = RealPath(path);
    if (target.rfind("/dev/pts/", 0) == 0) return "Pseudo-terminal";
    std::size_t slash = target.rfind('/');
    std::string node = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!node.empty() && !roots.sysClassTty.empty() &&
        Exists(roots.sysClassTty + "/" + node + "/device"))
        return DescriptionOf(roots.sysClassTty, node);
    return "Serial Port";
}

}  // namespace

std::uint16_t ComNumberOfNode(std::string_view node) {
    std::string_view prefix;
    unsigned index = 0;
    // ttyUSB31 gives 64, while ttyUSB32 gives 0 because 65 belongs to ttyACM0.
    if (!SplitNode(node, &prefix, &index) || index >= NODES_PER_KIND) return 0;
    for (const NodeKind& kind : NUMBERED_KINDS)
        if (prefix == kind.prefix) return static_cast<std::uint16_t>(kind.firstNumber + index);
    return 0;
}

std::vector<SerialDevice> ListSerialDevices(const std::vector<PortMapEntry>& overrides,
                                            const EnumerationRoots& roots) {
    std::vector<SerialDevice> devices;
    std::uint16_t nextOther = OTHER_NODES_FIRST;
    for (const Node& node : SerialNodes(roots)) {
        bool numberedKind =
            std::any_of(std::begin(NUMBERED_KINDS), std::end(NUMBERED_KINDS),
                        [&](const NodeKind& kind) { return kind.prefix == node.prefix; });
        // A numbered kind with too high an index keeps 0 and is left out; it does not move to the
        // range from 97. Other nodes are dropped once COM_MAX has been handed out.
        std::uint16_t number = numberedKind ? ComNumberOfNode(node.name) : 0;
        if (!numberedKind && nextOther <= COM_MAX) number = nextOther++;
        if (number == 0) continue;
        std::string path = roots.devDir + "/" + node.name;
        devices.push_back({FriendlyName(DescriptionOf(roots.sysClassTty, node.name), path, number),
                           path, number});
    }

    for (const PortMapEntry& entry : overrides) {
        // The erase comes before the entry's path is checked, so an override whose path is absent
        // still hides the detected port of that number. It also removes an earlier override, which
        // makes the last one win.
        devices.erase(
            std::remove_if(devices.begin(), devices.end(),
                           [&](const SerialDevice& d) { return d.number == entry.number; }),
            devices.end());
        if (NetEndpoint endpoint; ParseNetEndpoint(entry.path, &endpoint)) {
            // Present while configured: whether the server answers shows on opening.
            if (entry.number != 0)
                devices.push_back(
                    {NetFriendlyName(endpoint, entry.number), entry.path, entry.number});
            continue;
        }
        if (entry.number == 0 || entry.path.empty() || !Exists(entry.path)) continue;
        devices.push_back(
            {FriendlyName(OverrideDescription(entry.path, roots), entry.path, entry.number),
             entry.path, entry.number});
    }
    std::stable_sort(
        devices.begin(), devices.end(),
        [](const SerialDevice& a, const SerialDevice& b) { return a.number < b.number; });
    return devices;
}

bool StillListed(const SerialDevice& device, const std::vector<PortMapEntry>& overrides,
                 const EnumerationRoots& roots) {
    const PortMapEntry* mapped = nullptr;  // the last entry for a number wins, as in the listing
    for (const PortMapEntry& entry : overrides)
        if (entry.number == device.number) mapped = &entry;
    // A mapped number is decided by its override alone, without falling back to the detected node,
    // just as the listing erases that node.
    if (mapped)
        return mapped->path == device.path && !device.path.empty() &&
               (IsNetEndpoint(device.path) || Exists(device.path));

    if (roots.sysClassTty.empty()) return false;
    const std::string_view path = device.path;
    // The size test demands at least one character after the slash and keeps the index of the
    // slash in range.
    if (path.size() <= roots.devDir.size() + 1 || !path.starts_with(roots.devDir) ||
        path[roots.devDir.size()] != '/')
        return false;
    const std::string_view node = path.substr(roots.devDir.size() + 1);
    // Nodes outside the numbered kinds yield 0 here, so a device listed from 97 upwards is
    // reported as not listed.
    if (ComNumberOfNode(node) != device.number) return false;
    return HasHardware(roots.sysClassTty + "/" + std::string(node), node) && Exists(device.path);
}

std::uint16_t ComNumberOfDeviceName(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
    // At most five digits can follow, so the sum below stays under 100000 and cannot overflow;
    // values above 65535 are turned into 0 at the end.
    if (name.size() < 4 || name.size() > 8 || name.substr(0, 3) != "COM") return 0;
    unsigned number = 0;
    for (char c : name.substr(3)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number <= 0xFFFF ? static_cast<std::uint16_t>(number) : 0;
}

std::string DeviceNameOfPort(std::uint16_t number) {
    if (number == 0 || number > COM_MAX) return {};
    std::string name = "COM" + std::to_string(number);
    return number < 10 ? name : "\\\\.\\" + name;
}

int ComNumberInFriendlyName(std::string_view friendlyName) {
    std::size_t open = friendlyName.rfind("(COM");
    if (open == std::string_view::npos || open == 0) return -1;
    int number = 0;
    for (std::size_t i = open + 4; i < friendlyName.size(); ++i) {
        char c = friendlyName[i];
        // The bound stops long digit runs before int overflows; the largest possible result is
        // 1000009.
        if (c < '0' || c > '9' || number > 100000) break;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::string ScanPathOfFriendlyName(std::string_view friendlyName) {
    std::size_t open = friendlyName.rfind('(');
    if (open == std::string_view::npos) return {};
    std::size_t length = friendlyName.size() - open;
    // The length counts both parentheses: "(COM5)" is 6 and yields "COM5", "(COM12)" is 7 and
    // yields "\\.\COM12". The text between them is not checked.
    if (length == 6) return std::string(friendlyName.substr(open + 1, 4));
    if (length == 7 || length == 8)
        return "\\\\.\\" + std::string(friendlyName.substr(open + 1, length - 2));
    return {};
}

std::vector<PortMapEntry> PortOverridesFromIni(
    const std::vector<std::pair<std::string, std::string>>& section) {
    std::vector<PortMapEntry> entries;
    for (const auto& [key, path] : section) {
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::uint16_t number = ComNumberOfDeviceName(upper);
        // The last test turns away keys in the "\\.\COM5" form, which the parser accepts.
        // Duplicate numbers are kept in order for the listing to settle.
        if (number == 0 || number > COM_MAX || upper.substr(0, 3) != "COM") continue;
        entries.push_back({number, path});
    }
    return entries;
}
