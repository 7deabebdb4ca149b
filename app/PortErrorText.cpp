#include "app/PortErrorText.h"

#include <unistd.h>

#include <cerrno>

#include "link/CommPortBackend.h"
#include "link/NetPort.h"
#include "shell/LanguageTables.h"

const char* PortErrorKey(PortError error) {
    switch (error) {
        case PortError::None:
            return nullptr;
        case PortError::NotPresent:
            return "IDC_STATIC_SP30";
        case PortError::PermissionDenied:
            return "IDC_STATIC_SP31";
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
    return nullptr;
}

QString PortErrorText(PortError error) {
    const char* key = PortErrorKey(error);
    return key != nullptr ? LookupString(key) : QString();
}

QString NetworkPortDetail(PortError error, std::uint16_t number,
                          const std::vector<PortMapEntry>& overrides) {
    for (const PortMapEntry& entry : overrides) {
        NetEndpoint endpoint;
        if (entry.number != number || !ParseNetEndpoint(entry.path, &endpoint)) continue;
        const QString server = QString::fromStdString(NetFriendlyName(endpoint, number));
        const QString reason = PortErrorText(error);
        return reason.isEmpty() ? server : reason + QLatin1Char('\n') + server;
    }
    return {};
}

PortError PortAccessError(const std::string& path) {
    if (access(path.c_str(), R_OK | W_OK) == 0) return PortError::None;
    return PortErrorFromErrno(errno);
}
