/*
 * Carries a serial line over TCP, either as a bare byte stream or through an RFC 2217 server whose
 * Telnet commands are mixed with the data. Connect opens the socket and, for RFC 2217, asks for
 * the line settings; Write, Read and Wait need the socket it leaves behind. Received bytes go
 * through ReceiveRaw into Filter, which keeps the data in the buffer and hands commands to
 * OnOption and OnSubnegotiation. These note a refusal in refused_, which Connect, Write and Read
 * check, so that one arriving late still counts.
 */
#include "link/NetPort.h"

#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Telnet (RFC 854) and its COM-port control option (RFC 2217).
constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t SE = 240;
constexpr std::uint8_t OPT_BINARY = 0;
constexpr std::uint8_t OPT_SGA = 3;
constexpr std::uint8_t OPT_COM_PORT = 44;
constexpr std::uint8_t SET_BAUDRATE = 1;
constexpr std::uint8_t SET_DATASIZE = 2;
constexpr std::uint8_t SET_PARITY = 3;
constexpr std::uint8_t SET_STOPSIZE = 4;
constexpr std::uint8_t SERVER_REPLY = 100;  // a server answers command n with n + 100
// One bit for each of the four settings, baud rate in bit 0 to stop size in bit 3, set by
// OnSubnegotiation as the answers come.
constexpr std::uint8_t ALL_ACKED = 0x0F;

// Data bytes taken per chunk in Write, counted before any 0xFF is doubled.
constexpr std::uint32_t ESCAPE_CHUNK = 128;
// A connect is looked after once per turn, as the engine looks after an abort.
constexpr auto CONNECT_TURN = std::chrono::milliseconds(100);

// A deadline already past gives 0, since poll would take a negative timeout as a wait without end.
int RemainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Returns the events seen, 0 once the deadline has passed, or POLLERR when poll itself fails.
// After a signal the timeout is worked out anew, so interruptions do not lengthen the wait.
short PollFor(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{socket, events, 0};
        int ready = ::poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return POLLERR;
    }
}

// The error of a connect in progress once it ended, ETIMEDOUT when the deadline came
// first or *cancel was set.
int AwaitHandshake(int socket, Clock::time_point deadline,
                   const std::atomic<std::int32_t>* cancel) {
    for (;;) {
        const short events =
            PollFor(socket, POLLOUT, std::min(deadline, Clock::now() + CONNECT_TURN));
        if (events != 0) {
            // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR
            // tells the two apart, 0 being success.
            int failure = 0;
            socklen_t size = sizeof failure;
            return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 ? failure
                                                                                    : errno;
        }
        if (Clock::now() >= deadline || (cancel != nullptr && cancel->load() != 0)) {
            return ETIMEDOUT;
        }
    }
}

// Five digits at most keep the value below 100000, so it cannot overflow before the range check:
// "65535" passes, "65536" and "0" do not. *port is written only on success.
bool ParsePort(std::string_view text, std::uint16_t* port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// RFC 2217 parity and stop-size codes of the line settings.
std::uint8_t ParityCode(std::uint8_t parity) {
    // The RFC numbers parity from 1 (none) to 5 (space), one above our own codes; a value beyond 4
    // is sent as space.
    return static_cast<std::uint8_t>(std::min<unsigned>(parity, 4) + 1);
}
// The RFC's codes are not in order of length: 1 is one stop bit, 2 is two and 3 is one and a half,
// hence the table. Values above 2 count as two stop bits.
std::uint8_t StopCode(std::uint8_t stopBits) {
    static constexpr std::uint8_t CODES[] = {1, 3, 2};
    return CODES[std::min<unsigned>(stopBits, 2)];
}

// Options this side takes part in: binary and no go-ahead keep the line transparent.
bool AcceptedOption(std::uint8_t option, bool comPort) {
    return option == OPT_BINARY || option == OPT_SGA || (comPort && option == OPT_COM_PORT);
}

}  // namespace

bool ParseNetEndpoint(std::string_view text, NetEndpoint* endpoint) {
    NetEndpoint parsed;
    if (text.starts_with("tcp://")) {
        parsed.scheme = NetScheme::Raw;
        text.remove_prefix(6);
    } else if (text.starts_with("rfc2217://")) {
        parsed.scheme = NetScheme::Rfc2217;
        text.remove_prefix(10);
    } else {
        return false;
    }
    // The last colon starts the port, so the colons of an IPv6 address stay in the host:
    // "[::1]:4001" gives host "::1" and port 4001. The port is required; there is no default.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || !ParsePort(text.substr(colon + 1), &parsed.port))
        return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (c <= ' ' || c == '/' || c == '[' || c == ']' || c == '@' || c == 0x7F) return false;
    // The caller's endpoint is written only after every check has passed, so a rejected text
    // leaves it unchanged.
    parsed.host = host;
    *endpoint = std::move(parsed);
    return true;
}

std::string NetFriendlyName(const NetEndpoint& endpoint, std::uint16_t number) {
    // Only an IPv6 address has a colon in its host; it gets back the brackets that
    // ParseNetEndpoint took off.
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + endpoint.host + "]" : endpoint.host;
    return std::string(endpoint.scheme == NetScheme::Raw ? "TCP " : "RFC 2217 ") + host + ":" +
           std::to_string(endpoint.port) + " (COM" + std::to_string(number) + ")";
}

CNetLine::~CNetLine() {
    Close();
}

// A numeric address costs nothing to look up. A host name is looked up once and kept:
// the system resolver has no time limit of its own, and a lookup on every run would
// stall the worker each time the name server is slow.
bool CNetLine::Resolve(const NetEndpoint& endpoint, PortError* error) {
    const std::string key = endpoint.host + ":" + std::to_string(endpoint.port);
    // The address is kept until another host or port is asked for. A failed lookup is not
    // remembered, so the next connect tries again.
    if (key == resolvedFor_ && addressLength_ > 0) return true;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The first try accepts numeric addresses only and so asks no name server. EAI_NONAME then
    // means that the host is not numeric, and the second try looks it up as a name.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(endpoint.port);
    int status = ::getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
    if (status == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        status = ::getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
    }
    if (status != 0 || found == nullptr) {
        *error = PortError::HostUnreachable;
        return false;
    }
    // Only the first address found is kept and tried. It must be copied before the list that holds
    // it is freed.
    std::memcpy(&address_, found->ai_addr, found->ai_addrlen);
    addressLength_ = found->ai_addrlen;
    resolvedFor_ = key;
    ::freeaddrinfo(found);
    return true;
}

PortError CNetLine::Connect(const NetEndpoint& endpoint, const LineSettings& settings,
                            std::uint32_t budgetMs, const std::atomic<std::int32_t>* cancel) {
    Close();
    // The clock starts before the lookup, so the time a lookup takes is deducted from the budget
    // for the handshake.
    const Clock::time_point began = Clock::now();
    const Clock::time_point deadline = began + std::chrono::milliseconds(budgetMs);
    PortError error = PortError::None;
    if (!Resolve(endpoint, &error)) return error;
    int socket = ::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) return PortErrorFromErrno(errno);
    int on = 1;  // a frame is one write: send it now, not after the next acknowledgement
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int status = ::connect(socket, reinterpret_cast<const sockaddr*>(&address_), addressLength_);
    // On a non-blocking socket EINPROGRESS is the normal answer: the handshake goes on and
    // AwaitHandshake waits for it.
    if (status != 0 && errno != EINPROGRESS) {
        error = PortErrorFromErrno(errno);
        ::close(socket);
        return error;
    }
    if (status != 0) {
        const int failure = AwaitHandshake(socket, deadline, cancel);
        if (failure != 0) {
            ::close(socket);
            return PortErrorFromErrno(failure);
        }
    }
    // The descriptor is held in the local variable until the handshake has succeeded, so each
    // earlier failure closes it there and leaves socket_ at -1.
    socket_ = socket;
    telnet_ = endpoint.scheme == NetScheme::Rfc2217;
    refused_ = false;
    state_ = TelnetState::Data;
    acked_ = 0;
    if (!telnet_) return PortError::None;

    wanted_ = settings;
    SendSettings(settings);
    // The answers come within a round trip, which the handshake took too; what has not
    // come a turn after that is taken as it arrives with the line's data.
    const Clock::time_point now = Clock::now();
    // If 30 ms have passed since the start, the answers get 130 ms from now, but never more than
    // the budget leaves.
    const Clock::time_point answered = std::min(deadline, now + (now - began) + CONNECT_TURN);
    char scratch[64];
    while (acked_ != ALL_ACKED && !refused_) {
        // Running out of time here is no failure: the connection is used with settings still
        // unconfirmed, and a later refusal is found by Read or Write.
        if (PollFor(socket_, POLLIN, answered) == 0) break;
        bool lost = false;
        std::uint32_t got = ReceiveRaw(scratch, sizeof scratch, &lost);
        if (lost) {
            Close();
            return PortError::Io;
        }
        (void)got;  // the unit has not been asked anything yet: stray line data goes
    }
    if (refused_) {
        Close();
        return PortError::BadSettings;
    }
    return PortError::None;
}

void CNetLine::Close() {
    if (socket_ < 0) return;
    ::close(socket_);  // Linux releases the descriptor even when close reports an error
    socket_ = -1;
}

bool CNetLine::PeerGone() {
    if (socket_ < 0) return true;
    char probe = 0;
    // Peeking leaves the byte in the queue for the next Read. A result of 0 is an orderly close,
    // while EAGAIN and EINTR merely mean there is nothing to tell. Unread data hides a close until
    // it has been taken.
    ssize_t got = ::recv(socket_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void CNetLine::SendControl(const std::uint8_t* bytes, std::size_t length) {
    // A few bytes on an idle connection: the socket buffer always has room for them.
    while (length > 0) {
        ssize_t sent = ::send(socket_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
}

void CNetLine::SendSettings(const LineSettings& settings) {
    std::uint8_t will[] = {IAC, WILL, OPT_COM_PORT};
    SendControl(will, sizeof will);
    // Noted as on before the server agrees, so that its DO is taken as consent and not answered
    // with a second WILL.
    mineOn_ |= 1ull << OPT_COM_PORT;
    std::uint8_t baud[16] = {IAC, SB, OPT_COM_PORT, SET_BAUDRATE};
    std::size_t n = 4;
    // The rate goes out as four bytes, highest first: 9600 is 00 00 25 80. A byte of 0xFF within
    // it is doubled, or the server would read it as the start of a command. With all four doubled
    // the frame takes 14 of the 16 bytes.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<std::uint8_t>(settings.baudRate >> shift);
        baud[n++] = byte;
        if (byte == IAC) baud[n++] = IAC;
    }
    baud[n++] = IAC;
    baud[n++] = SE;
    SendControl(baud, n);
    const std::uint8_t values[][2] = {{SET_DATASIZE, settings.dataBits},
                                      {SET_PARITY, ParityCode(settings.parity)},
                                      {SET_STOPSIZE, StopCode(settings.stopBits)}};
    for (const auto& [command, value] : values) {
        std::uint8_t frame[] = {IAC, SB, OPT_COM_PORT, command, value, IAC, SE};
        SendControl(frame, sizeof frame);
    }
}

// An accepted option is answered only when its state changes. Answering a mere confirmation would
// let both sides acknowledge each other without end.
void CNetLine::OnOption(std::uint8_t verb, std::uint8_t option) {
    // A shift by 64 or more is undefined, so higher options get no bit. They are not accepted
    // either, and a request to turn one on is simply declined.
    const bool known = option < 64;
    const std::uint64_t bit = known ? 1ull << option : 0;
    const bool accepted = AcceptedOption(option, telnet_);
    auto reply = [&](std::uint8_t answer) {
        std::uint8_t bytes[] = {IAC, answer, option};
        SendControl(bytes, sizeof bytes);
    };
    switch (verb) {
        case WILL:
            if (accepted && !(hisOn_ & bit)) {
                hisOn_ |= bit;
                reply(DO);
            } else if (!accepted) {
                reply(DONT);
            }
            break;
        case WONT:
            if (hisOn_ & bit) {
                hisOn_ &= ~bit;
                reply(DONT);
            }
            break;
        case DO:
            if (accepted && !(mineOn_ & bit)) {
                mineOn_ |= bit;
                reply(WILL);
            } else if (!accepted) {
                reply(WONT);
            }
            break;
        case DONT:
            // Without the COM-port option the server will not take line settings, so this counts
            // as a refusal of them.
            if (option == OPT_COM_PORT) refused_ = true;
            if (mineOn_ & bit) {
                mineOn_ &= ~bit;
                reply(WONT);
            }
            break;
        default:
            break;
    }
}

// A server answers each setting with the value it now uses; another value than the one
// asked for is a refusal. A rate of 0 asks for the server's own rate, which any answer
// then tells.
void CNetLine::OnSubnegotiation() {
    // sub_ holds the option, the command and then the value. Answers have commands 101 to 104;
    // other COM-port messages, such as line or modem state, are passed over.
    if (subLength_ < 3 || sub_[0] != OPT_COM_PORT) return;
    const std::uint8_t command = sub_[1];
    if (command < SERVER_REPLY + SET_BAUDRATE || command > SERVER_REPLY + SET_STOPSIZE) return;
    std::uint32_t value = sub_[2];
    std::uint32_t expected = 0;
    switch (command - SERVER_REPLY) {
        case SET_BAUDRATE:
            // Option, command and a four-byte rate make six bytes; a shorter answer is ignored and
            // leaves the rate unacknowledged.
            if (subLength_ < 6) return;
            value = static_cast<std::uint32_t>(sub_[2]) << 24 |
                    static_cast<std::uint32_t>(sub_[3]) << 16 |
                    static_cast<std::uint32_t>(sub_[4]) << 8 | sub_[5];
            expected = wanted_.baudRate != 0 ? wanted_.baudRate : value;
            break;
        case SET_DATASIZE:
            expected = wanted_.dataBits;
            break;
        case SET_PARITY:
            expected = ParityCode(wanted_.parity);
            break;
        default:
            expected = StopCode(wanted_.stopBits);
            break;
    }
    if (value != expected) refused_ = true;
    // A bit means answered, not agreed: a refusal sets it too, which is why Connect checks
    // refused_ after its loop. Command 101 sets bit 0, 104 sets bit 3.
    acked_ |= static_cast<std::uint8_t>(1u << (command - SERVER_REPLY - 1));
}

// Takes the Telnet commands out of what was received, in place; returns the data left.
std::uint32_t CNetLine::Filter(char* buffer, std::uint32_t length) {
    // A raw connection has no commands, so 0xFF passes as data. Otherwise the parser's state lasts
    // between calls, and a command split over two receives is picked up where it stopped. Writing
    // in place works because the output never overtakes the input: 41 FF FF 42 becomes 41 FF 42
    // and returns 3.
    if (!telnet_) return length;
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(buffer[i]);
        switch (state_) {
            case TelnetState::Data:
                if (byte == IAC)
                    state_ = TelnetState::Iac;
                else
                    buffer[out++] = static_cast<char>(byte);
                break;
            case TelnetState::Iac:
                state_ = TelnetState::Data;
                if (byte == IAC) {
                    buffer[out++] = static_cast<char>(byte);  // an escaped 0xFF of the line
                } else if (byte >= WILL) {
                    // WILL, WONT, DO and DONT are followed by one option byte, which may come only
                    // with the next receive, so the verb is kept.
                    verb_ = byte;
                    state_ = TelnetState::Option;
                } else if (byte == SB) {
                    subLength_ = 0;
                    state_ = TelnetState::Sub;
                }
                break;  // other commands (NOP, GA, ...) carry nothing for us
            case TelnetState::Option:
                OnOption(verb_, byte);
                state_ = TelnetState::Data;
                break;
            case TelnetState::Sub:
                // Bytes beyond the size of sub_ are dropped but still consumed, so an overlong
                // message cannot spill into the line's data.
                if (byte == IAC)
                    state_ = TelnetState::SubIac;
                else if (subLength_ < sizeof sub_)
                    sub_[subLength_++] = byte;
                break;
            case TelnetState::SubIac:
                if (byte == SE) {
                    OnSubnegotiation();
                    state_ = TelnetState::Data;
                } else {
                    // A doubled 0xFF is one byte of the value. Any other byte after IAC is
                    // dropped, and the message goes on until IAC SE.
                    if (byte == IAC && subLength_ < sizeof sub_) sub_[subLength_++] = byte;
                    state_ = TelnetState::Sub;
                }
                break;
        }
    }
    return out;
}

// What is there to receive, without waiting, filtered.
std::uint32_t CNetLine::ReceiveRaw(char* buffer, std::uint32_t capacity, bool* lineLost) {
    // A return of 0 means that nothing was waiting, that only Telnet commands came, or that the
    // line is lost. *lineLost is set in the last case and never cleared, so the caller must start
    // it at false.
    for (;;) {
        ssize_t got = ::recv(socket_, buffer, capacity, MSG_DONTWAIT);
        if (got > 0) return Filter(buffer, static_cast<std::uint32_t>(got));
        if (got < 0 && errno == EINTR) continue;
        // An orderly close or a reset: the server or the network dropped the line.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) *lineLost = true;
        return 0;
    }
}

std::uint32_t CNetLine::Write(const char* data, std::uint32_t length, std::uint32_t timeoutMs,
                              bool* lineLost) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char stale[256];
    // At most 64 reads of 256 bytes, 16384 in all, so a server that keeps sending cannot hold up
    // the request. Reading through the filter also handles Telnet commands still waiting, which
    // brings refused_ up to date for the check below.
    for (int i = 0; i < 64; ++i) {  // what arrived before the request is no answer to it
        pollfd entry{socket_, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0) break;
        ReceiveRaw(stale, sizeof stale, lineLost);
        if (*lineLost) return 0;
    }
    if (refused_) {
        *lineLost = true;
        return 0;
    }
    // Twice the chunk size, for the case that each byte is 0xFF and has to be doubled.
    char chunk[ESCAPE_CHUNK * 2];
    std::uint32_t done = 0;
    while (done < length) {
        std::uint32_t taken = 0;
        std::uint32_t n = 0;
        // Fills one chunk with up to 128 data bytes: a write of 300 goes out as 128, 128 and 44,
        // before doubling.
        while (done + taken < length && taken < ESCAPE_CHUNK) {
            const char c = data[done + taken++];
            chunk[n++] = c;
            if (telnet_ && static_cast<std::uint8_t>(c) == IAC) chunk[n++] = c;
        }
        std::uint32_t sent = 0;
        while (sent < n) {
            ssize_t result = ::send(socket_, chunk + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (result > 0) {
                sent += static_cast<std::uint32_t>(result);
                continue;
            }
            if (result < 0 && errno == EINTR) continue;
            if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                *lineLost = true;
                return 0;
            }
            // Reached when the socket's send buffer is full. One deadline covers the whole write,
            // not each chunk.
            short events = PollFor(socket_, POLLOUT, deadline);
            if (events & (POLLERR | POLLHUP)) {
                *lineLost = true;
                return 0;
            }
            // Out of time: 0 is returned even if earlier chunks have gone out, so it does not mean
            // that the server received nothing.
            if (events == 0) return 0;
        }
        // Counts the caller's bytes, not the doubled ones, so a complete write returns length.
        done += taken;
    }
    return done;
}

bool CNetLine::Read(char* buffer, std::uint32_t capacity, std::uint32_t* count,
                    std::uint32_t timeoutMs, bool* lineLost) {
    *count = 0;
    int queued = 0;
    // Bytes already queued are taken without waiting. With none queued, poll also wakes for a
    // closed connection, which ReceiveRaw then reports as a lost line.
    if (::ioctl(socket_, FIONREAD, &queued) != 0 || queued <= 0) {
        short events =
            PollFor(socket_, POLLIN, Clock::now() + std::chrono::milliseconds(timeoutMs));
        if (events == 0) return false;
    }
    *count = ReceiveRaw(buffer, capacity, lineLost);
    if (refused_) *lineLost = true;
    // False can come before the timeout is up, when what arrived was Telnet commands alone; the
    // caller has to keep its own time.
    return *count > 0;
}

WaitResult CNetLine::Wait(std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    short events = PollFor(socket_, POLLIN, deadline);
    if (events & POLLIN) return WaitResult::Ready;  // a close shows here too; Read tells
    // An error makes poll return at once each time. Sitting out the rest of the timeout keeps a
    // caller that waits in a loop from spinning on a dead line.
    if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        while (Clock::now() < deadline) ::poll(nullptr, 0, RemainingMs(deadline));
        return WaitResult::LineLost;
    }
    return WaitResult::TimedOut;
}
