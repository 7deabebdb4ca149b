/*
 * A background thread accepts TCP clients one after another and copies bytes between the current
 * client and a terminal opened for it. Start binds the listening socket, creates a wake pipe and
 * launches the thread in Run, which stays inside Serve until that client or the terminal goes
 * away. Stop sets the shared stop flag, writes a byte to the pipe to end a blocking poll, joins
 * the thread and then closes the descriptors.
 */
#include "sim/TcpRelay.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr int HANGUP_POLL_MS = 50;

// Everything, waiting for room when the other side is slow; false when it is gone.
bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the process.
        const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
        // Serve passes both sockets and terminals here. A terminal makes send fail with ENOTSOCK,
        // and the same bytes then go through write.
        if (written < 0 && errno == ENOTSOCK) {
            const ssize_t plain = ::write(fd, data, length);
            if (plain < 0 && errno == EINTR) continue;
            if (plain < 0 && errno == EAGAIN) {
                // Serve opens the terminal non-blocking, so a full buffer gives EAGAIN; wait up to
                // 50 ms for room, then try again.
                pollfd entry{fd, POLLOUT, 0};
                ::poll(&entry, 1, HANGUP_POLL_MS);
                continue;
            }
            if (plain <= 0) return false;
            data += plain;
            length -= static_cast<std::size_t>(plain);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

CTcpRelay::CTcpRelay(std::function<std::string()> slavePath) : slavePath_(std::move(slavePath)) {}

CTcpRelay::~CTcpRelay() {
    Stop();
}

bool CTcpRelay::Start(const std::string& hostPort) {
    // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:4000" gives "[::1]" and "4000",
    // and the brackets are stripped below.
    const std::size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        error_ = "expected HOST:PORT";
        return false;
    }
    std::string host = hostPort.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string service = hostPort.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        status != 0) {
        error_ = hostPort + ": " + ::gai_strerror(status);
        return false;
    }
    listen_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    const bool ok =
        listen_ >= 0 && ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(listen_, found->ai_addr, found->ai_addrlen) == 0 && ::listen(listen_, 1) == 0;
    ::freeaddrinfo(found);
    int pipeFds[2];
    // Non-blocking ends mean the write in Stop cannot hang.
    if (!ok || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = hostPort + ": " + std::strerror(errno);
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
    // Read back from the bound socket, since a request for port 0 leaves the choice to the system.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    stopping_ = false;
    thread_ = std::thread(&CTcpRelay::Run, this);
    return true;
}

void CTcpRelay::Stop() {
    // Not joinable when no thread was started or it was already joined, so the destructor may
    // follow an explicit Stop.
    if (thread_.joinable()) {
        stopping_ = true;
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);
        thread_.join();
    }
    // Closed only after the join, because the thread polls these descriptors; -1 makes a repeated
    // Stop skip them.
    for (int* fd : {&listen_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void CTcpRelay::Run() {
    while (!stopping_) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // A wake-up or an interrupted poll lands here and returns to the loop condition, which
        // tests the stop flag.
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Serve(client);
        ::close(client);
    }
}

// Passes bytes between the client and the terminal until either goes away. Clients that
// come meanwhile wait in the listen queue.
void CTcpRelay::Serve(int client) {
    // Asked anew for each client, as the path can change; if it is empty or cannot be opened, Run
    // closes the client at once.
    const std::string path = slavePath_();
    const int slave =
        path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    char buffer[512];
    while (!stopping_) {
        // The pipe entry is not examined below: its byte is never read, so it stays readable and
        // poll returns for the loop to see the flag.
        pollfd fds[3] = {{client, POLLIN, 0}, {slave, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // the line was pulled
        if (fds[1].revents & POLLIN) {
            const ssize_t got = ::read(slave, buffer, sizeof buffer);
            // EAGAIN and EINTR only mean nothing was read this time; end of file or another error
            // ends the session.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (got > 0 && !WriteAll(client, buffer, static_cast<std::size_t>(got))) break;
        }
        // Hang-up and error also go to recv, which delivers bytes still queued before it reports
        // the end.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;  // the client left
            if (!WriteAll(slave, buffer, static_cast<std::size_t>(got))) break;
        }
    }
    ::close(slave);
}
