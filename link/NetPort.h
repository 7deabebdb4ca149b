#pragma once
// A serial line reached over the network: a serial device server in raw TCP mode
// ("tcp://HOST:PORT", the line settings are the server's) or speaking Telnet with the
// COM-port control option ("rfc2217://HOST:PORT", the line settings are negotiated).
// Offers what CCommPort needs of a line: connect, write, read, wait.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/CommPortBackend.h"

enum class NetScheme { Raw, Rfc2217 };

struct NetEndpoint {
    NetScheme scheme = NetScheme::Raw;
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t port = 0;
};

// "tcp://192.0.2.10:4001", "rfc2217://[2001:db8::1]:2217"; false for anything else.
bool ParseNetEndpoint(std::string_view text, NetEndpoint* endpoint);
inline bool IsNetEndpoint(std::string_view text) {
    NetEndpoint unused;
    return ParseNetEndpoint(text, &unused);
}
// "TCP 192.0.2.10:4001 (COM9)", "RFC 2217 host:2217 (COM9)".
std::string NetFriendlyName(const NetEndpoint& endpoint, std::uint16_t number);

class CNetLine {
public:
    CNetLine() = default;
    ~CNetLine();
    CNetLine(const CNetLine&) = delete;
    CNetLine& operator=(const CNetLine&) = delete;

    // Connects within budgetMs (the name lookup included for numeric addresses; a host
    // name is looked up once per endpoint and kept). The handshake is awaited on the same
    // socket in turns of 100 ms, and a set *cancel ends the wait after the turn (TimedOut).
    // For rfc2217 the line settings are sent and the server's answers awaited for as long
    // as the handshake took and a turn more; later ones are taken with the line's data.
    PortError Connect(const NetEndpoint& endpoint, const LineSettings& settings,
                      std::uint32_t budgetMs, const std::atomic<std::int32_t>* cancel = nullptr);
    void Close();
    bool Connected() const { return socket_ >= 0; }
    // True when the peer closed or reset the connection; asks without waiting.
    bool PeerGone();
    // Discards what arrived unread, then sends data within timeoutMs (Telnet escaped).
    std::uint32_t Write(const char* data, std::uint32_t length, std::uint32_t timeoutMs,
                        bool* lineLost);
    // Line data that arrived (Telnet commands taken out), or waits up to timeoutMs for some.
    bool Read(char* buffer, std::uint32_t capacity, std::uint32_t* count, std::uint32_t timeoutMs,
              bool* lineLost);
    WaitResult Wait(std::uint32_t timeoutMs);
    // Set when an rfc2217 server refused the COM-port option or a line setting.
    bool Refused() const { return refused_; }

private:
    enum class TelnetState { Data, Iac, Option, Sub, SubIac };

    bool Resolve(const NetEndpoint& endpoint, PortError* error);
    std::uint32_t Filter(char* buffer, std::uint32_t length);
    void OnOption(std::uint8_t verb, std::uint8_t option);
    void OnSubnegotiation();
    void SendControl(const std::uint8_t* bytes, std::size_t length);
    void SendSettings(const LineSettings& settings);
    std::uint32_t ReceiveRaw(char* buffer, std::uint32_t capacity, bool* lineLost);

    int socket_ = -1;
    bool telnet_ = false;
    bool refused_ = false;
    LineSettings wanted_;
    std::uint8_t acked_ = 0;    // one bit per acknowledged line setting
    std::uint64_t hisOn_ = 0;   // options the server does, one bit per option below 64
    std::uint64_t mineOn_ = 0;  // options this side does

    TelnetState state_ = TelnetState::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t sub_[16]{};
    std::uint8_t subLength_ = 0;

    std::string resolvedFor_;  // "host:port" of the kept address
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
};
