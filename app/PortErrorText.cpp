/*
 * A port error becomes user text in stages: PortErrorKey picks the language key, PortErrorText
 * looks it up and fills in ownership details, and the two Detail functions add a line naming the
 * port or server. PortAccessError works the other way round, deriving an error from a device
 * node's access rights.
 */
#include "app/PortErrorText.h"

#include <unistd.h>

#include <cerrno>

#include "link/CommPortBackend.h"
#include "link/NetPort.h"
#include "link/PortEnumeration.h"
#include "link/PortOwnership.h"
#include "shell/LanguageTables.h"

const char* PortErrorKey(PortError error) {
    switch (error) {
        case PortError::None:
            return nullptr;
        case PortError::NotPresent:
            return "IDC_STATIC_SP30";
        case PortError::NotInGroup:
            return "IDC_STATIC_SP31";
        case PortError::PermissionDenied:
            return "IDC_STATIC_SP39";
        case PortError::Busy:
            return "IDC_STATIC_SP32";
        case PortError::NotASerialPort:
            return "IDC_STATIC_SP33";
        case PortError::BadSettings:
            return "IDC_STATIC_SP34";
        case PortError::Io:
            return "IDC_STATIC_SP35";
        case PortError::TimedOut:
            return "IDC_STATIC_SP36";
        case PortError::Refused:
            return "IDC_STATIC_SP37";
        case PortError::HostUnreachable:
            return "IDC_STATIC_SP38";
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case; a
    // value outside the enumeration ends here.
    return nullptr;
}

QString PortErrorText(PortError error, const std::string& path) {
    const char* key = PortErrorKey(error);
    if (key == nullptr) return {};
    const QString text = LookupString(key);
    // Only the two permission texts take an argument; the others are returned as looked up,
    // without examining the node.
    if (error != PortError::NotInGroup && error != PortError::PermissionDenied) return text;
    const PortOwnership ownership = DescribePortOwnership(path);
    if (error == PortError::NotInGroup)
        return text.arg(ownership.known ? QString::fromStdString(ownership.group)
                                        : QStringLiteral("dialout"));
    // Owner, group and octal mode are joined: root, dialout and mode 0660 give "root:dialout
    // 0660".
    const QString owner = ownership.known
                              ? QString::fromStdString(ownership.owner + ":" + ownership.group) +
                                    QString::asprintf(" %04o", ownership.mode)
                              : QStringLiteral("?");
    return text.arg(owner);
}

QString LocalPortDetail(PortError error, std::uint16_t number,
                        const std::vector<PortMapEntry>& overrides) {
    for (const SerialDevice& device : ListSerialDevices(overrides)) {
        if (device.number != number) continue;
        const QString reason = PortErrorText(error, device.path);
        const QString port = QString::fromStdString(device.friendlyName);
        return reason.isEmpty() ? port : reason + QLatin1Char('\n') + port;
    }
    // The number is not among the listed devices, so there is no path or friendly name to use and
    // the port is called, say, "COM7".
    const QString reason = PortErrorText(error);
    const QString port = QStringLiteral("COM%1").arg(number);
    return reason.isEmpty() ? port : reason + QLatin1Char('\n') + port;
}

QString NetworkPortDetail(PortError error, std::uint16_t number,
                          const std::vector<PortMapEntry>& overrides) {
    for (const PortMapEntry& entry : overrides) {
        NetEndpoint endpoint;
        // An entry must carry this number and also parse as a network endpoint. A number mapped to
        // a local path is passed over, and the result stays empty if no other entry fits.
        if (entry.number != number || !ParseNetEndpoint(entry.path, &endpoint)) continue;
        const QString server = QString::fromStdString(NetFriendlyName(endpoint, number));
        const QString reason = PortErrorText(error);
        return reason.isEmpty() ? server : reason + QLatin1Char('\n') + server;
    }
    return {};
}

PortError PortAccessError(const std::string& path) {
    // access() tests the real user's rights without opening the node, so a port in use by another
    // program still gives None.
    if (access(path.c_str(), R_OK | W_OK) == 0) return PortError::None;
    // errno is read straight after the failed call, before anything else can overwrite it.
    const PortError error = PortErrorFromErrno(errno);
    return error == PortError::PermissionDenied ? PermissionError(path) : error;
}
