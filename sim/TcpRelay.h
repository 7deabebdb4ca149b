#pragma once
// Serves a simulated unit's pseudo-terminal on a TCP port, as a serial device server in
// raw mode would: one client at a time, bytes passed through unchanged both ways. A
// hang-up of the terminal drops the client, as a server drops it when its line goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class CTcpRelay {
public:
    // slavePath gives the terminal to open for each client ("" while it is hung up).
    explicit CTcpRelay(std::function<std::string()> slavePath);
    ~CTcpRelay();
    CTcpRelay(const CTcpRelay&) = delete;
    CTcpRelay& operator=(const CTcpRelay&) = delete;

    // Listens on "HOST:PORT" (port 0 picks a free one); false with Error() on failure.
    bool Start(const std::string& hostPort);
    void Stop();
    std::uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }

private:
    void Run();
    void Serve(int client);

    std::function<std::string()> slavePath_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int listen_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};
