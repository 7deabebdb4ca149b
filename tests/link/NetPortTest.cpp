// Network ports against a peer on the loopback interface that plays the device server,
// byte by byte, including the Telnet side of the COM-port option.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/CommPort.h"
#include "link/LinkEngine.h"
#include "link/NetPort.h"
#include "link/PortEnumeration.h"
#include "tests/link/EngineNotes.h"
#include "tests/link/SlowHandshakePeer.h"

namespace {

using namespace std::string_literals;

constexpr char IAC = '\xFF';
constexpr char WILL = '\xFB';
constexpr char WONT = '\xFC';
constexpr char DO = '\xFD';
constexpr char DONT = '\xFE';
constexpr char SB = '\xFA';
constexpr char SE = '\xF0';
constexpr char COM_PORT = 44;

int ListenOnLoopback(int backlog, std::uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A port on the loopback interface where nothing listens.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    int fd = ListenOnLoopback(1, &port);
    ::close(fd);
    return port;
}

// Accepts one client and runs the script on its connection in a thread of its own.
class PeerServer {
public:
    explicit PeerServer(std::function<void(int)> script) {
        listen_ = ListenOnLoopback(1, &port_);
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd entry{listen_, POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) return;
            int client = ::accept(listen_, nullptr, nullptr);
            if (client < 0) return;
            script(client);
            ::close(client);
        });
    }
    ~PeerServer() {
        thread_.join();
        ::close(listen_);
    }
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    std::string Endpoint(const char* scheme) const {
        return scheme + "://127.0.0.1:"s + std::to_string(port_);
    }

private:
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Reads until `marker` has arrived (or a generous while passed); returns all it read.
std::string ReceiveUntil(int fd, const std::string& marker) {
    std::string got;
    char chunk[256];
    while (got.find(marker) == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

void SendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string Sub(std::initializer_list<char> body) {
    return std::string{IAC, SB, COM_PORT} + std::string(body) + std::string{IAC, SE};
}

// 19200 baud, 7 data bits, even parity, two stop bits as the client must ask for them.
const std::string BAUD_19200 = Sub({1, 0, 0, 0x4B, 0});
const std::string ACKS_19200_7E2 =
    Sub({101, 0, 0, 0x4B, 0}) + Sub({102, 7}) + Sub({103, 3}) + Sub({104, 2});
const LineSettings LINE_19200_7E2{19200, 2, 7, 2};

std::string ReadAll(CNetLine& line, std::size_t wanted) {
    std::string got;
    char buffer[1000];
    for (int i = 0; i < 50 && got.size() < wanted; ++i) {
        std::uint32_t count = 0;
        bool lost = false;
        line.Read(buffer, sizeof buffer, &count, 100, &lost);
        if (lost) break;
        got.append(buffer, count);
    }
    return got;
}

TEST(NetEndpoint, SchemesHostsAndPorts) {
    struct Case {
        const char* text;
        bool valid;
        NetScheme scheme;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"tcp://192.0.2.10:4001", true, NetScheme::Raw, "192.0.2.10", 4001},
        {"rfc2217://unit-7.example:2217", true, NetScheme::Rfc2217, "unit-7.example", 2217},
        {"tcp://[2001:db8::1]:65535", true, NetScheme::Raw, "2001:db8::1", 65535},
        {"tcp://192.0.2.10", false, {}, "", 0},
        {"tcp://192.0.2.10:0", false, {}, "", 0},
        {"tcp://192.0.2.10:65536", false, {}, "", 0},
        {"tcp://:4001", false, {}, "", 0},
        {"tcp://host:40x1", false, {}, "", 0},
        {"tcp://a/b:4001", false, {}, "", 0},
        {"udp://192.0.2.10:4001", false, {}, "", 0},
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        NetEndpoint endpoint;
        ASSERT_EQ(ParseNetEndpoint(c.text, &endpoint), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(endpoint.scheme, c.scheme) << c.text;
        EXPECT_EQ(endpoint.host, c.host) << c.text;
        EXPECT_EQ(endpoint.port, c.port) << c.text;
    }
}

// The port dialog and the probe before each run see a [Ports] entry without a
// connection being made (192.0.2.10 is a documentation address nobody answers on).
TEST(NetEndpoint, PortsEntriesAreListedUnderFriendlyNames) {
    CCommPort port;
    port.SetEnumerationRoots({"", "/dev"});
    port.SetPortOverrides(
        {{9, "tcp://192.0.2.10:4001"}, {12, "rfc2217://[2001:db8::1]:2217"}, {13, "tcp://x"}});
    ASSERT_TRUE(port.ScanPorts());
    std::vector<std::string> entries;
    char entry[256];
    std::uint16_t position = 0;
    while (port.NextPortEntry(entry, &position)) entries.emplace_back(entry);
    // Each entry is the friendly name and the flag that it can be opened.
    const std::vector<std::string> expected = {"TCP 192.0.2.10:4001 (COM9)1",
                                               "RFC 2217 [2001:db8::1]:2217 (COM12)1"};
    EXPECT_EQ(entries, expected);

    port.portNumber = 9;
    EXPECT_TRUE(port.Probe());
    port.portNumber = 13;  // a malformed endpoint is no port at all
    EXPECT_FALSE(port.Probe());
}

TEST(NetLine, RefusedAndTimedOutConnectionsAreTold) {
    CNetLine line;
    NetEndpoint endpoint{NetScheme::Raw, "127.0.0.1", ClosedPort()};
    EXPECT_EQ(line.Connect(endpoint, {}, 100), PortError::Refused);
    EXPECT_FALSE(line.Connected());

    // A listener that never accepts, with its queue full: the handshake goes unanswered.
    std::uint16_t port = 0;
    int full = ListenOnLoopback(0, &port);
    ASSERT_GE(full, 0);
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        waiting.push_back(fd);
    }
    endpoint.port = port;
    EXPECT_EQ(line.Connect(endpoint, {}, 100), PortError::TimedOut);
    for (int fd : waiting) ::close(fd);
    ::close(full);
}

// The port layer reports the refusal as the error of its Open, and the probe before the
// run keeps it from being called a missing port.
TEST(NetLine, CommPortOpenReportsTheRefusal) {
    CCommPort port;
    port.SetEnumerationRoots({"", "/dev"});
    port.SetPortOverrides({{9, "tcp://127.0.0.1:" + std::to_string(ClosedPort())}});
    port.portNumber = 9;
    EXPECT_TRUE(port.Probe());
    port.Open();
    EXPECT_EQ(port.isOpen, 0);
    EXPECT_EQ(port.LastError(), PortError::Refused);
}

TEST(NetLine, RawBytesPassUnchangedAndAClosedConnectionIsAHangUp) {
    std::string received;
    PeerServer server([&](int client) {
        received = ReceiveUntil(client, "\r");
        SendAll(client, "~\xFF\xFF\r"s);
    });
    CCommPort port;
    port.SetEnumerationRoots({"", "/dev"});
    port.SetPortOverrides({{9, server.Endpoint("tcp")}});
    port.portNumber = 9;
    port.Open();
    ASSERT_EQ(port.isOpen, 1);
    const std::string request = "~A\xFF\r";
    ASSERT_EQ(port.Write(request.data(), 4), 4u);
    std::string answer;
    char buffer[1000];
    for (int i = 0; i < 50 && answer.size() < 4; ++i) {
        std::uint32_t count = 0;
        if (port.WaitReceive(100) && port.Read(buffer, &count)) answer.append(buffer, count);
    }
    EXPECT_EQ(answer, "~\xFF\xFF\r"s);
    // The server has closed its end: the next wait finds the line gone.
    for (int i = 0; i < 20 && port.LastError() != PortError::Io; ++i) {
        std::uint32_t count = 0;
        if (port.WaitReceive(100)) port.Read(buffer, &count);
    }
    EXPECT_EQ(port.LastError(), PortError::Io);
    EXPECT_EQ(port.Write(request.data(), 4), 0u);
    EXPECT_EQ(received, request);
}

TEST(NetLine, TelnetNegotiatesTheLineAndEscapesIac) {
    std::string negotiation;
    std::string rest;
    PeerServer server([&](int client) {
        negotiation = ReceiveUntil(client, Sub({4, 2}));
        // Options a Telnet server commonly offers: echo and terminal type are declined.
        SendAll(client, std::string{IAC, DO, COM_PORT, IAC, WILL, 1, IAC, DO, 24} + ACKS_19200_7E2);
        rest = ReceiveUntil(client, "\r");
        SendAll(client, "~a\xFF\xFFz\r"s);
    });
    CNetLine line;
    NetEndpoint endpoint;
    ASSERT_TRUE(ParseNetEndpoint(server.Endpoint("rfc2217"), &endpoint));
    ASSERT_EQ(line.Connect(endpoint, LINE_19200_7E2, 2000), PortError::None);
    bool lost = false;
    ASSERT_EQ(line.Write("x\xFFy\r", 4, 500, &lost), 4u);
    EXPECT_FALSE(lost);
    EXPECT_EQ(ReadAll(line, 4), "~a\xFFz\r"s);
    line.Close();

    EXPECT_EQ(negotiation.substr(0, 3), (std::string{IAC, WILL, COM_PORT}));
    EXPECT_NE(negotiation.find(BAUD_19200), std::string::npos);
    EXPECT_NE(negotiation.find(Sub({2, 7})), std::string::npos);
    EXPECT_NE(negotiation.find(Sub({3, 3})), std::string::npos);  // even
    EXPECT_NE(negotiation.find(Sub({4, 2})), std::string::npos);  // two stop bits
    EXPECT_NE(rest.find(std::string{IAC, DONT, 1}), std::string::npos);
    EXPECT_NE(rest.find(std::string{IAC, WONT, 24}), std::string::npos);
    EXPECT_EQ(rest.find(std::string{IAC, WILL, COM_PORT}), std::string::npos);  // said once
    EXPECT_NE(rest.find("x\xFF\xFFy\r"s), std::string::npos);
}

// No rate configured: the client asks for the server's (rate 0) and takes its answer.
TEST(NetLine, AnUnsetRateTakesTheServersRate) {
    std::string negotiation;
    PeerServer server([&](int client) {
        negotiation = ReceiveUntil(client, Sub({4, 1}));
        SendAll(client, Sub({101, 0, 0, 0x25, static_cast<char>(0x80)}) + Sub({102, 8}) +
                            Sub({103, 1}) + Sub({104, 1}));
        ReceiveUntil(client, "never");
    });
    CNetLine line;
    NetEndpoint endpoint;
    ASSERT_TRUE(ParseNetEndpoint(server.Endpoint("rfc2217"), &endpoint));
    EXPECT_EQ(line.Connect(endpoint, LineSettings{0, 0, 8, 0}, 2000), PortError::None);
    EXPECT_TRUE(line.Connected());
    EXPECT_FALSE(line.Refused());
    EXPECT_NE(negotiation.find(Sub({1, 0, 0, 0, 0})), std::string::npos);
    line.Close();
}

TEST(NetLine, AServerThatRefusesTheLineIsReported) {
    const std::string refusals[] = {
        std::string{IAC, DONT, COM_PORT},
        // It answers with the rate it keeps instead of the one asked for.
        Sub({101, 0, 0, 0x25, static_cast<char>(0x80)}) + Sub({102, 7}) + Sub({103, 3}) +
            Sub({104, 2}),
    };
    for (const std::string& refusal : refusals) {
        PeerServer server([&](int client) {
            ReceiveUntil(client, Sub({4, 2}));
            SendAll(client, refusal);
            ReceiveUntil(client, "never");
        });
        CNetLine line;
        NetEndpoint endpoint;
        ASSERT_TRUE(ParseNetEndpoint(server.Endpoint("rfc2217"), &endpoint));
        EXPECT_EQ(line.Connect(endpoint, LINE_19200_7E2, 2000), PortError::BadSettings);
        EXPECT_FALSE(line.Connected());
    }
}

// Stop, an abort or a port change ends connecting at the next turn: the socket is
// closed, so no handshake completes once the server takes connections again (its queue
// is freed after 1.5 s, the client's SYN would be sent again three seconds in).
TEST(NetLine, AnAbortEndsConnecting) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    SlowHandshakePeer server(1500ms, [](int) {});
    ASSERT_TRUE(server.Ready());
    NoteQueue::Instance().Clear();
    CLinkEngine engine;
    engine.SetPostFunction(&NoteQueue::Post);
    engine.commPort.SetEnumerationRoots({"", "/dev"});
    engine.commPort.SetPortOverrides({{9, server.Endpoint()}});
    {
        std::lock_guard<std::mutex> lock(engine.queueLock);
        engine.commPort.portNumber = 9;
    }
    static const std::uint16_t SUPPLY[] = {0x6042, 0};
    const auto window = reinterpret_cast<WindowHandle>(0x100);
    engine.EnqueueOneShot(SUPPLY, window, LIST_SHORT_POLL);
    engine.StartWorker();
    std::this_thread::sleep_for(300ms);  // the first SYN was dropped
    engine.linkState.abortRequest.store(1);
    const std::vector<Note> notes =
        NoteQueue::Instance().Until([](const Note& note) { return note.IsOutcome(); });
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().Code(), OUTCOME_ABORTED);
    std::this_thread::sleep_until(start + 3500ms);
    EXPECT_FALSE(server.Accepted());
    engine.StopWorker();
    engine.SetPostFunction(nullptr);
}

}  // namespace
