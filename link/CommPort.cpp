#include "link/CommPort.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "link/CommPortBackend.h"
#include "link/LinkState.h"
#include "link/NetPort.h"
#include "link/PortEnumeration.h"

namespace {

constexpr std::uint32_t WRITE_TIMEOUT_MS = 500;
constexpr std::uint32_t READ_TIMEOUT_MS = 300;
constexpr std::uint32_t READ_CHUNK = 1000;
constexpr std::size_t SCAN_NAME_MAX = 256;
constexpr std::uint16_t ENTRY_SCAN_MAX = 255;
// A device server behind a slow or lossy link may take a while to connect: a lost SYN
// is sent again after one second, then after three. An abort or Stop ends the wait.
constexpr std::uint32_t NET_CONNECT_MS = 5000;

const SerialDevice* FindNumber(const std::vector<SerialDevice>& devices, std::uint16_t number) {
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const SerialDevice& d) { return d.number == number; });
    return found == devices.end() ? nullptr : &*found;
}

}  // namespace

CCommPort::CCommPort() : CCommPort(queueLock) {}

CCommPort::CCommPort(std::mutex& settingsLock) : settingsLock_(settingsLock) {}

// The port stays as it is: the process is ending.
CCommPort::~CCommPort() = default;

void CCommPort::ListDevices() {
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        listedOverrides_ = overrides_;
        listedRoots_ = roots_;
        listedVersion_ = settingsVersion_;
    }
    listed_ = ListSerialDevices(listedOverrides_, listedRoots_);
    listValid_ = true;
}

// The device of a COM number as a listing made now would give it. Listing walks all of
// sysfs; a port that was there at the last listing is checked on its own nodes instead,
// which keeps the probe before every run cheap.
const SerialDevice* CCommPort::PresentDevice(std::uint16_t number) {
    bool sameSettings = false;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        sameSettings = listValid_ && listedVersion_ == settingsVersion_;
    }
    if (sameSettings) {
        const SerialDevice* known = FindNumber(listed_, number);
        if (known && StillListed(*known, listedOverrides_, listedRoots_)) return known;
    }
    ListDevices();
    return FindNumber(listed_, number);
}

void CCommPort::Open() {
    // A hung-up line never comes back on the same handle. The line may also have gone
    // and come back while the handle lay unused between runs: nobody noticed then.
    if (handle >= 0 && (lineLost_ || PortHandleHungUp(handle))) Close();
    if (network_ && (lineLost_ || net_->PeerGone())) Close();
    if (handle >= 0 || network_) return;

    LineSettings settings;
    std::uint16_t number = 0;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        number = portNumber;
        settings = {baudRate, parity, dataBits, stopBits};
    }
    const SerialDevice* device = number == 0 || number > COM_MAX ? nullptr : PresentDevice(number);
    lastPath_.clear();
    if (!device) {
        lastError_ = PortError::NotPresent;
        return;
    }
    lastPath_ = device->path;
    if (IsNetEndpoint(device->path)) {
        OpenNetwork(device->path, settings);
        return;
    }
    PortError error = PortError::None;
    int opened = OpenPortHandle(device->path, &error);
    if (opened < 0) {
        lastError_ = error;
        return;
    }
    ConfigurePortHandle(opened, settings);
    handle = opened;
    lineLost_ = false;
    lastError_ = PortError::None;
    isOpen = 1;
}

void CCommPort::OpenNetwork(const std::string& address, const LineSettings& settings) {
    NetEndpoint endpoint;
    ParseNetEndpoint(address, &endpoint);
    if (!net_) net_ = std::make_unique<CNetLine>();
    const PortError error = net_->Connect(endpoint, settings, NET_CONNECT_MS, cancel_);
    if (error != PortError::None) {
        lastError_ = error;
        return;
    }
    network_ = true;
    lineLost_ = false;
    lastError_ = PortError::None;
    isOpen = 1;
}

void CCommPort::Close() {
    if (network_) {
        net_->Close();
        network_ = false;
        isOpen = 0;
        lineLost_ = false;
        return;
    }
    if (handle < 0 || !ClosePortHandle(handle)) return;
    handle = -1;
    isOpen = 0;
    lineLost_ = false;
}

std::uint32_t CCommPort::Write(const char* data, std::uint32_t length) {
    if (!Usable()) return 0;
    std::uint32_t written =
        network_ ? net_->Write(data, length, WRITE_TIMEOUT_MS, &lineLost_)
                 : WritePortHandle(handle, data, length, WRITE_TIMEOUT_MS, &lineLost_);
    if (written < length) lastError_ = lineLost_ ? PortError::Io : PortError::TimedOut;
    return written;
}

bool CCommPort::Read(char* buffer, std::uint32_t* count) {
    return ReadWithin(buffer, count, READ_TIMEOUT_MS);
}

bool CCommPort::ReadQueued(char* buffer, std::uint32_t* count) {
    return ReadWithin(buffer, count, 0);
}

bool CCommPort::ReadWithin(char* buffer, std::uint32_t* count, std::uint32_t timeoutMs) {
    *count = 0;
    if (!Usable()) return false;
    bool ok = network_ ? net_->Read(buffer, READ_CHUNK, count, timeoutMs, &lineLost_)
                       : ReadPortHandle(handle, buffer, READ_CHUNK, count, timeoutMs, &lineLost_);
    if (lineLost_) lastError_ = PortError::Io;
    return ok;
}

bool CCommPort::WaitReceive(std::uint32_t milliseconds) {
    if (isOpen == 0 || (handle < 0 && !network_)) return false;
    if (lineLost_) {
        WaitPortReadable(-1, milliseconds);  // a lost line waits like a silent one
        return false;
    }
    switch (network_ ? net_->Wait(milliseconds) : WaitPortReadable(handle, milliseconds)) {
        case WaitResult::Ready:
            return true;
        case WaitResult::LineLost:
            lineLost_ = true;
            lastError_ = PortError::Io;
            return false;
        case WaitResult::TimedOut:
            break;
    }
    return false;
}

bool CCommPort::Probe() {
    std::uint16_t number = 0;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        number = portNumber;
    }
    const SerialDevice* device = PresentDevice(number);
    if (device && ComNumberInFriendlyName(device->friendlyName) == number) {
        portPresent = 1;
        return true;
    }
    portPresent = 0;
    lastError_ = PortError::NotPresent;
    return false;
}

// The list is handed over under the settings lock: the user interface takes it from
// there while the worker may be making the next.
bool CCommPort::ScanPorts() {
    ListDevices();
    std::vector<char> list;
    bool listed = false;
    for (const SerialDevice& device : listed_) {
        std::string_view name = device.friendlyName;
        if (name.find("(COM") == std::string_view::npos) continue;
        name = name.substr(0, std::min(name.size(), SCAN_NAME_MAX));
        list.insert(list.end(), name.begin(), name.end());
        std::string path = ScanPathOfFriendlyName(name);
        if (path.empty()) list.push_back('\0');
        list.push_back(CanOpen(path) ? '1' : '0');
        list.push_back('\0');
        listed = true;
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    portList.swap(list);
    return listed;
}

bool CCommPort::CanOpen(const std::string& name) const {
    const SerialDevice* device =
        name.empty() ? nullptr : FindNumber(listed_, ComNumberOfDeviceName(name));
    if (!device) return false;
    // A trial connection would cost a round trip per scan and take a server that serves
    // one client at a time from whoever holds it; whether it answers shows when polled.
    if (IsNetEndpoint(device->path)) return true;
    PortError error = PortError::None;
    int probe = OpenPortHandle(device->path, &error);
    if (probe < 0) return false;
    ClosePortHandle(probe);
    return true;
}

bool CCommPort::NextPortEntry(char* dest, std::uint16_t* position) const {
    return NextScanEntry(portList, dest, position);
}

bool NextScanEntry(const std::vector<char>& list, char* dest, std::uint16_t* position) {
    std::size_t start = *position;
    for (std::size_t i = 0; i < ENTRY_SCAN_MAX && start + i < list.size(); ++i) {
        dest[i] = list[start + i];
        if (dest[i] == '\0') {
            *position = static_cast<std::uint16_t>(start + i + 1);
            return true;
        }
    }
    return false;
}

void CCommPort::SetPortOverrides(std::vector<PortMapEntry> overrides) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    overrides_ = std::move(overrides);
    ++settingsVersion_;
}

void CCommPort::SetEnumerationRoots(EnumerationRoots roots) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    roots_ = std::move(roots);
    ++settingsVersion_;
}
