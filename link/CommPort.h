#pragma once
// One serial port: open/configure, write a frame, read what has arrived, probe for the
// configured port and scan all ports. Only the communication worker calls the
// operations; the settings members are written by the user interface under the link's
// queueLock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class PortError {
    None,
    NotPresent,        // no such device or no mapping for the COM number
    PermissionDenied,  // exists, but this user may not open it, and no group would help
    NotInGroup,        // exists; its group may open it, and this user is not in that group
    Busy,              // held exclusively by another program
    NotASerialPort,
    BadSettings,  // a line setting the driver refused
    Io,
    TimedOut,
    Refused,          // a network port's server turned the connection away
    HostUnreachable,  // a network port's host is unknown or cannot be reached
};

// "COMn" -> device node, from [Ports] in Config.ini (overrides) and the sysfs nodes.
struct PortMapEntry {
    std::uint16_t number;
    std::string path;
};

// Where the serial device nodes are looked for. Tests point these at a fake tree; an
// empty sysClassTty leaves only the [Ports] entries.
struct EnumerationRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string devDir = "/dev";
};

struct SerialDevice;
class CNetLine;
struct LineSettings;

class CCommPort {
public:
    CCommPort();  // its settings guarded by the default link's queueLock
    explicit CCommPort(std::mutex& settingsLock);
    virtual ~CCommPort();
    CCommPort(const CCommPort&) = delete;
    CCommPort& operator=(const CCommPort&) = delete;

    void Open();
    void Close();
    std::uint32_t Write(const char* data, std::uint32_t length);  // 500 ms
    bool Read(char* buffer, std::uint32_t* count);                // buffer >= 1000 bytes; 300 ms
    bool ReadQueued(char* buffer, std::uint32_t* count);          // as Read, without waiting
    // Waits up to `milliseconds` for received characters; true when some are queued.
    bool WaitReceive(std::uint32_t milliseconds);
    bool Probe();
    bool ScanPorts();  // replaces portList under the settings lock
    bool NextPortEntry(char* dest, std::uint16_t* position) const;

    // Config.ini [Ports] entries (COMn=/path); replaces the previous overrides.
    void SetPortOverrides(std::vector<PortMapEntry> overrides);
    PortError LastError() const { return lastError_; }
    // The device node the last Open tried (empty when the number had none).
    const std::string& LastPath() const { return lastPath_; }
    void SetEnumerationRoots(EnumerationRoots roots);
    // Set while the link's list is aborted or the link stops: ends a connect in progress.
    void SetCancelFlag(const std::atomic<std::int32_t>* cancel) { cancel_ = cancel; }

    std::int32_t portPresent = 0;
    std::int32_t isOpen = 0;
    int handle = -1;  // a local port's descriptor; a network port's connection is apart
    std::uint16_t portNumber = 1;
    std::uint32_t baudRate = 9600;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t dataBits = 8;  // 5..8
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half (applied as two), 2 two
    std::vector<char> portList;

private:
    void ListDevices();
    const SerialDevice* PresentDevice(std::uint16_t number);
    bool CanOpen(const std::string& name) const;
    void OpenNetwork(const std::string& address, const LineSettings& settings);
    bool ReadWithin(char* buffer, std::uint32_t* count, std::uint32_t timeoutMs);
    bool Usable() const { return isOpen != 0 && (handle >= 0 || network_) && !lineLost_; }

    std::mutex& settingsLock_;
    PortError lastError_ = PortError::None;
    std::string lastPath_;
    std::vector<PortMapEntry> overrides_;
    EnumerationRoots roots_;
    std::uint32_t settingsVersion_ = 0;  // counts changes of overrides_ and roots_
    bool lineLost_ = false;              // hung up or unplugged: the handle is dead until reopened
    bool network_ = false;               // open on a network port through net_
    std::unique_ptr<CNetLine> net_;
    const std::atomic<std::int32_t>* cancel_ = nullptr;

    // The last listing, with the settings it was made from (worker only).
    std::vector<SerialDevice> listed_;
    std::vector<PortMapEntry> listedOverrides_;
    EnumerationRoots listedRoots_;
    std::uint32_t listedVersion_ = 0;
    bool listValid_ = false;
};

// The entry at *position of a scan list ("name\0flag\0"... as ScanPorts makes it), copied
// into dest with its terminator; advances *position. False at the end of the list.
bool NextScanEntry(const std::vector<char>& list, char* dest, std::uint16_t* position);
