#pragma once
// What the export and remote-unit tests share: calyx-cli run in-process, child programs
// that are always ended and reaped, a temporary folder, plain HTTP GETs on loopback, and
// reading samples of a metrics text.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliCommands.h"
#include "sim/PtyHost.h"

extern char** environ;

namespace export_test {

using namespace std::chrono_literals;

// calyx-cli run in-process: its exit status and what it wrote.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Without --config the settings are /dev/null's, never the user's own Config.ini.
inline CliResult Cli(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--config") == args.end()) {
        args.insert(args.begin(), {"--config", "/dev/null"});
    }
    std::ostringstream out;
    std::ostringstream err;
    CliResult result;
    result.status = RunCli(args, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// A program started by the test with its standard output (and, when asked, its input)
// on pipes, its standard error into `errorFile` when one is named. Ended with SIGTERM,
// SIGKILL after a grace period, and always reaped.
class Program {
public:
    explicit Program(const std::vector<std::string>& args, const std::string& input = {},
                     const std::string& errorFile = {}) {
        int outFds[2];
        int inFds[2];
        if (::pipe2(outFds, O_CLOEXEC) != 0 || ::pipe2(inFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outFds[1]);
        ::close(inFds[0]);
        out_ = outFds[0];
        // Small inputs only: the pipe holds them without a reader.
        const bool written =
            ::write(inFds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
        ::close(inFds[1]);
        if (!written) Stop();
    }
    ~Program() {
        Stop();
        if (out_ >= 0) ::close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Sends `signal` while the program runs (never to a pid of another process).
    bool Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

    // SIGTERM, then SIGKILL after three seconds; returns the exit status (-1 when killed
    // or never started).
    int Stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(10ms);
            if (i == 299) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // Waits for the program to end by itself; returns its exit status, -1 when killed.
    int Wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // Waits up to `limit` for the program to end by itself; its exit status then (-1 when
    // killed), nothing when it still runs.
    std::optional<int> WaitFor(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return status_;
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // The first output line that holds `marker`, waiting a generous while; "" if none.
    std::string LineWith(const std::string& marker) {
        char chunk[256];
        for (;;) {
            for (std::size_t end; (end = text_.find('\n')) != std::string::npos;) {
                std::string line = text_.substr(0, end);
                text_.erase(0, end + 1);
                if (line.find(marker) != std::string::npos) return line;
            }
            pollfd entry{out_, POLLIN, 0};
            if (::poll(&entry, 1, 10000) <= 0) return {};
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            text_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Everything the program wrote until it ended.
    std::string Rest() {
        char chunk[1024];
        for (ssize_t n; (n = ::read(out_, chunk, sizeof chunk)) > 0;)
            text_.append(chunk, static_cast<std::size_t>(n));
        return text_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    std::string text_;
};

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/calyx-cli-test-XXXXXX";
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A loopback port that nobody listens on right now.
inline std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A TCP connection to 127.0.0.1:port; the descriptor, or -1.
inline int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

// The body of GET http://127.0.0.1:port/target (HTTP/1.0, read to the close); "" when
// the server cannot be reached or does not answer 200.
inline std::string HttpGet(std::uint16_t port, const std::string& target) {
    const int fd = ConnectLoopback(port);
    std::string reply;
    if (fd >= 0) {
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const std::string request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                reply.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    const std::size_t body = reply.find("\r\n\r\n");
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 && reply.compare(0, 12, "HTTP/1.0 200") != 0)
        return {};
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The value of the sample `series` (name and labels as exposed) in a metrics text.
inline std::optional<double> Sample(const std::string& text, const std::string& series) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ')
            return std::stod(line.substr(series.size() + 1));
    }
    return std::nullopt;
}

inline std::string Of(const std::string& name, const std::string& unit) {
    return name + "{unit=\"" + unit + "\"}";
}

// Fetches /metrics until `ready` holds for it, for up to `seconds`; the last text.
inline std::string MetricsWhen(std::uint16_t port,
                               const std::function<bool(const std::string&)>& ready,
                               int seconds = 15) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        text = HttpGet(port, "/metrics");
        if (ready(text)) break;
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

inline auto UpIs(const std::string& unit, double value) {
    return [unit, value](const std::string& text) {
        return Sample(text, Of("calyx_up", unit)) == value;
    };
}

// The exporter as a program on a free loopback port: its arguments after "export".
class Exporter {
public:
    explicit Exporter(std::vector<std::string> args) {
        args.insert(args.begin(), {CALYX_CLI_PROGRAM, "--config", "/dev/null", "export", "--listen",
                                   "127.0.0.1:0"});
        program_ = std::make_unique<Program>(args);
        const std::string line = program_->LineWith("/metrics");
        const std::size_t colon = line.rfind(':');
        if (colon != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
    }
    std::uint16_t Port() const { return port_; }
    Program& Process() { return *program_; }

private:
    std::unique_ptr<Program> program_;
    std::uint16_t port_ = 0;
};

// Simulated units held still so that their readings can be compared.
inline SimHostOptions StillUnit() {
    SimHostOptions options;
    options.baudRate = 0;
    options.timeScale = 0.0;
    return options;
}

}  // namespace export_test
