// calyx-cli on units reached over the network: calyx-sim serving its unit on a TCP port,
// and ser2net (raw and RFC 2217) in front of a simulated unit's pseudo-terminal. Only
// loopback addresses.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliCommands.h"
#include "link/NetPort.h"
#include "sim/PtyHost.h"
#include "sim/TcpRelay.h"
#include "tests/cli/ExportHarness.h"
#include "tests/link/SlowHandshakePeer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Whether something listens on the loopback port, told by the kernel's socket table: a
// trial connection would take the one client a ser2net port serves, for a while.
bool Listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::string local;
    std::string remote;
    std::string state;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;  // TCP_LISTEN
    }
    return false;
}

std::string Endpoint(const char* scheme, std::uint16_t port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

using export_test::Cli;
using export_test::CliResult;
using export_test::FreePort;
using export_test::Program;
using export_test::TempDir;

TEST(RemoteUnit, SimulatorServedOverTcpIsPolledByPortAndByPortsEntry) {
    Program sim({CALYX_SIM_PROGRAM, "--listen", "127.0.0.1:0", "--baud", "0"});
    ASSERT_TRUE(sim.Started());
    const std::string line = sim.LineWith("listening on TCP port ");
    ASSERT_FALSE(line.empty());
    const auto port = static_cast<std::uint16_t>(std::stoul(line.substr(line.rfind(' ') + 1)));

    CliResult direct = Cli({"--port", Endpoint("tcp", port), "poll"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_NE(direct.out.find("returnAirTemp"), std::string::npos);

    TempDir dir;
    const std::string config = dir.File("Config.ini");
    std::ofstream(config) << "[Configure]\nPORT=COM9\n[Ports]\nCOM9=" << Endpoint("tcp", port)
                          << "\n";
    CliResult mapped = Cli({"--config", config, "poll", "--json"});
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_NE(mapped.out.find("\"returnAirTemp\""), std::string::npos);
}

TEST(RemoteUnit, RefusedConnectionNamesTheHost) {
    const std::string endpoint = Endpoint("tcp", FreePort());
    CliResult result = Cli({"--port", endpoint, "poll"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(endpoint), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("refused the connection"), std::string::npos) << result.err;
}

// The line goes while an answer is on its way (the server drops the client); the runs
// after it connect afresh and are answered again.
TEST(RemoteUnit, ConnectionDroppedMidPollIsRecovered) {
    SimHostOptions options;
    options.baudRate = 0;
    options.faults.latencyMs = 100;
    CPtyHost host(options);
    ASSERT_TRUE(host.Start());
    CTcpRelay relay([&host] { return host.HungUp() ? std::string() : host.SlavePath(); });
    ASSERT_TRUE(relay.Start("127.0.0.1:0"));
    std::thread dropper([&host] {
        if (host.WaitForFrames(2, 10000)) host.HangUp(300);
    });
    CliResult result = Cli(
        {"--port", Endpoint("tcp", relay.Port()), "monitor", "--count", "6", "--interval", "100"});
    dropper.join();
    relay.Stop();
    host.Stop();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::istringstream rows(result.out);
    std::vector<std::string> results;
    for (std::string row; std::getline(rows, row);)
        if (const auto tab = row.find('\t'); tab != std::string::npos)
            results.push_back(row.substr(tab + 1, row.find('\t', tab + 1) - tab - 1));
    ASSERT_EQ(results.size(), 7u) << result.out;  // the header and six runs
    EXPECT_EQ(results[1], "no answer") << result.out;
    EXPECT_EQ(results.back(), "done") << result.out;
}

// Passes bytes between a client and a terminal until the client leaves.
void RelayToTerminal(int client, const std::string& path) {
    const int terminal = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return;
    char buffer[512];
    for (;;) {
        pollfd entries[] = {{client, POLLIN, 0}, {terminal, POLLIN, 0}};
        if (::poll(entries, 2, 10000) <= 0) break;
        const int from = entries[0].revents != 0 ? client : terminal;
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) break;
        const int to = from == client ? terminal : client;
        if (::write(to, buffer, static_cast<std::size_t>(got)) != got) break;
    }
    ::close(terminal);
}

// A device server behind a slow link: the handshake takes a second, not one turn.
TEST(RemoteUnit, DeviceServerWithASlowHandshakeIsPolled) {
    SimHostOptions options;
    options.baudRate = 0;
    CPtyHost host(options);
    ASSERT_TRUE(host.Start());
    SlowHandshakePeer server(std::chrono::milliseconds(200),
                             [&host](int client) { RelayToTerminal(client, host.SlavePath()); });
    ASSERT_TRUE(server.Ready());
    CliResult result = Cli({"--config", "/dev/null", "--port", server.Endpoint(), "poll"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("returnAirTemp"), std::string::npos);
    EXPECT_TRUE(server.Accepted());
}

// ser2net in front of a simulated unit's pseudo-terminal, with a configuration of its
// own on a free port; stopped when the test ends.
class Ser2net : public ::testing::Test {
protected:
    void SetUp() override {
        options_.baudRate = 0;
        host_ = std::make_unique<CPtyHost>(options_);
        ASSERT_TRUE(host_->Start());
        rawPort_ = FreePort();
        telnetPort_ = FreePort();
        const std::string device = host_->SlavePath();
        std::ofstream(dir_.File("ser2net.yaml"))
            << "%YAML 1.1\n---\n"
            << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort_
            << "\n  connector: serialdev," << device << ",9600n81,local\n"
            << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnetPort_
            << "\n  connector: serialdev," << device << ",9600n81,local\n";
        server_ = std::make_unique<Program>(std::vector<std::string>{
            "ser2net", "-n", "-u", "-c", dir_.File("ser2net.yaml"), "-P", dir_.File("pid")});
        for (int i = 0; i < 60 && server_->Started(); ++i) {
            if (Listening(rawPort_) && Listening(telnetPort_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        GTEST_SKIP() << "ser2net cannot be started (install the ser2net package; "
                        "scripts/setup does): the ser2net tests did not run";
    }
    void TearDown() override {
        server_.reset();
        if (host_) host_->Stop();
    }

    TempDir dir_;
    SimHostOptions options_;
    std::unique_ptr<CPtyHost> host_;
    std::unique_ptr<Program> server_;
    std::uint16_t rawPort_ = 0;
    std::uint16_t telnetPort_ = 0;
};

TEST_F(Ser2net, RawModeIsPolled) {
    CliResult result = Cli({"--port", Endpoint("tcp", rawPort_), "poll"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("returnAirTemp"), std::string::npos);
}

TEST_F(Ser2net, Rfc2217ModeSetsTheLineAndIsPolled) {
    CNetLine line;
    NetEndpoint endpoint;
    ASSERT_TRUE(ParseNetEndpoint(Endpoint("rfc2217", telnetPort_), &endpoint));
    const LineSettings wanted{19200, 2, 7, 2};  // even parity, 7 data bits, two stop bits
    ASSERT_EQ(line.Connect(endpoint, wanted, 2000), PortError::None);
    // The server put the settings on its serial device: the unit's end of the terminal.
    const int slave = ::open(host_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(slave, &settings), 0);
    ::close(slave);
    line.Close();
    // A pseudo-terminal keeps the rate and the stop bits; it forces 8 bits, no parity.
    EXPECT_EQ(::cfgetospeed(&settings), B19200);
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);

    CliResult result = Cli({"--port", Endpoint("rfc2217", telnetPort_), "--baud", "38400", "poll"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("returnAirTemp"), std::string::npos);
}

// Without a configured rate the server keeps its own, as a local port keeps the one set.
TEST_F(Ser2net, Rfc2217WithoutARateIsPolledAtTheServersRate) {
    CliResult result =
        Cli({"--config", "/dev/null", "--port", Endpoint("rfc2217", telnetPort_), "poll"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("returnAirTemp"), std::string::npos);
}

}  // namespace
