// calyx-cli export as a program: simulated units on pseudo-terminals and on TCP, the
// metrics fetched over HTTP and checked by promtool. Every child is ended and reaped
// when a test ends, whether it passed or not.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "link/DeviceFields.h"
#include "sim/PtyHost.h"
#include "sim/TcpRelay.h"
#include "tests/cli/ExportHarness.h"
#include "tests/link/ScriptedPeer.h"

namespace {

using namespace export_test;

// The units' readings as the exporter should give them: the record scaled to SI units.
void ExpectReadings(const std::string& text, const std::string& unit, const DeviceState& truth) {
    // The record holds temperatures, volts and amperes in hundredths, so a stored -1234 is served
    // as -12.34. Fan speeds are already in rpm. The drive is stored in tenths of a percent, so
    // dividing by 1000 gives a ratio in which 1000 becomes 1.0.
    const std::pair<const char*, double> expected[] = {
        {"calyx_return_air_temperature_celsius", truth.returnAirTemp / 100.0},
        {"calyx_hot_side_temperature_celsius", truth.hotSideTemp / 100.0},
        {"calyx_supply_voltage_volts", truth.supplyVoltage / 100.0},
        {"calyx_tec_current_amperes", truth.tecCurrent / 100.0},
        {"calyx_inner_fan_speed_rpm", truth.innerFanSpeed},
        {"calyx_outer_fan_speed_rpm", truth.outerFanSpeed},
        {"calyx_tec_drive_ratio", truth.tecPercent / 1000.0},
    };
    for (const auto& [name, value] : expected) {
        const std::optional<double> sample = Sample(text, Of(name, unit));
        // An ASSERT leaves just this helper, so the calling test goes on. It has to come before
        // the optional is dereferenced on the next line.
        ASSERT_TRUE(sample.has_value()) << name << " of " << unit << "\n" << text;
        EXPECT_NEAR(*sample, value, 1e-9) << name << " of " << unit;
    }
    // A clear alarm must still be served, as 0. Sample gives an optional, and an empty one equals
    // neither 0 nor 1, so a missing series fails here too.
    for (const BitName& alarm : AlarmNames()) {
        const std::string series =
            "calyx_alarm{unit=\"" + unit + "\",alarm=\"" + alarm.name + "\"}";
        EXPECT_EQ(Sample(text, series), (truth.alarmBits & alarm.bit) != 0 ? 1 : 0) << series;
    }
    // The same rule as for the alarms, with the bits taken from statusBits: a switch that is off
    // is expected as 0, not as an absent line.
    for (const BitName& state : SwitchNames()) {
        const std::string series =
            "calyx_state{unit=\"" + unit + "\",state=\"" + state.name + "\"}";
        EXPECT_EQ(Sample(text, series), (truth.statusBits & state.bit) != 0 ? 1 : 0) << series;
    }
}

// Lines of a metrics text that belong to `unit` and are not about the polling itself.
int ReadingLines(const std::string& text, const std::string& unit) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // The closing quote is part of the match, so counting for "u" does not take in a unit
        // named "u2".
        const bool ofUnit = line.find("unit=\"" + unit + "\"") != std::string::npos;
        // rfind with position 0 tests for a prefix, and the brace ends the metric name so that a
        // longer name does not match. These series describe the polling and may stay while a unit
        // is down, so they must not count as readings.
        const bool bookkeeping = line.rfind("calyx_up{", 0) == 0 ||
                                 line.rfind("calyx_polls_total{", 0) == 0 ||
                                 line.rfind("calyx_poll_failures_total{", 0) == 0 ||
                                 line.rfind("calyx_last_success_timestamp_seconds{", 0) == 0;
        count += ofUnit && !bookkeeping ? 1 : 0;
    }
    return count;
}

// Two transports in one exporter, with different temperatures on the two units, so a reading filed
// under the wrong unit shows up. The values are set before the exporter starts, so its first poll
// already finds them.
TEST(Export, ServesUnitsOnAPtyAndOnTcpWithTheirReadingsScaled) {
    TempDir dir;
    SimHostOptions ptyOptions = StillUnit();
    ptyOptions.linkPath = dir.File("unit-a");
    CPtyHost ptyUnit(ptyOptions);
    ASSERT_TRUE(ptyUnit.Start());
    ptyUnit.WithUnit([](CSimulatedUnit& unit) {
        // In hundredths of a volt, so 60.00 V; the alarm this raises is checked by name further
        // down.
        unit.Environment().supplyVoltage = 6000;  // over-voltage alarm
        unit.SetTemperatures(-1234, 4321);
    });
    CPtyHost tcpUnit(StillUnit());
    ASSERT_TRUE(tcpUnit.Start());
    tcpUnit.WithUnit([](CSimulatedUnit& unit) { unit.SetTemperatures(2550, 3010); });
    // The lambda holds tcpUnit by reference, so the unit has to outlive the relay. Declaring the
    // relay later ensures that, as locals are destroyed in reverse order.
    CTcpRelay relay([&tcpUnit] { return tcpUnit.SlavePath(); });
    ASSERT_TRUE(relay.Start("127.0.0.1:0"));

    Exporter exporter({"--interval", "100", "--unit", "cabinet-a=" + ptyOptions.linkPath, "--unit",
                       "cabinet-b=tcp://127.0.0.1:" + std::to_string(relay.Port())});
    ASSERT_NE(exporter.Port(), 0);
    // The two units may come up at different moments, so the condition asks for both in the same
    // text; the comparisons below all use that one scrape.
    const std::string text = MetricsWhen(exporter.Port(), [](const std::string& t) {
        return UpIs("cabinet-a", 1)(t) && UpIs("cabinet-b", 1)(t);
    });
    // The truth is read after the scrape, so this comparison holds only while the simulated
    // readings stay put between the two.
    ExpectReadings(text, "cabinet-a", ptyUnit.Snapshot().Record());
    ExpectReadings(text, "cabinet-b", tcpUnit.Snapshot().Record());
    // Compared exactly on purpose: the served text must parse back to the double nearest -12.34,
    // with the sign kept and no digits lost.
    EXPECT_EQ(Sample(text, Of("calyx_return_air_temperature_celsius", "cabinet-a")), -12.34);
    EXPECT_EQ(Sample(text, "calyx_alarm{unit=\"cabinet-a\",alarm=\"overVoltage\"}"), 1);
    EXPECT_GE(Sample(text, Of("calyx_polls_total", "cabinet-a")).value_or(0), 1);
    EXPECT_EQ(Sample(text, Of("calyx_poll_failures_total", "cabinet-a")), 0);
    // The metric is a Unix timestamp, so it is compared with the system clock and not the steady
    // one. A missing sample becomes 0 below, which is far outside the 30 s of slack.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(Sample(text, Of("calyx_last_success_timestamp_seconds", "cabinet-b")).value_or(0),
                now, 30);

    // promtool check metrics reads the metrics from standard input, so the scraped text is passed
    // as the program's input. It has to be installed for this test to pass.
    Program promtool({"promtool", "check", "metrics"}, text);
    ASSERT_TRUE(promtool.Started());
    EXPECT_EQ(promtool.Wait(), 0) << promtool.Rest() << text;

    EXPECT_EQ(exporter.Process().Stop(), 0);  // SIGTERM ends it normally
    // Stopped after the exporter, so the TCP line does not drop under a unit that is still being
    // polled.
    relay.Stop();
}

// The line goes: the unit is down at once and its last readings are not served as
// current; when it comes back it is up with readings again.
TEST(Export, UnitThatStopsAnsweringIsDownWithoutReadings) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    Exporter exporter({"--interval", "100", "--unit", "u=" + options.linkPath});
    ASSERT_NE(exporter.Port(), 0);
    std::string text = MetricsWhen(exporter.Port(), UpIs("u", 1));
    ASSERT_EQ(Sample(text, Of("calyx_up", "u")), 1) << text;
    // Shows that readings are there while the unit is up; otherwise the count of 0 expected after
    // the hang-up would prove nothing.
    EXPECT_GT(ReadingLines(text, "u"), 20) << text;
    const double lastSuccess =
        Sample(text, Of("calyx_last_success_timestamp_seconds", "u")).value();

    // Nothing below restores the line: the hang-up ends by itself. The down state therefore has to
    // be seen before it ends, which the short poll interval allows for.
    unit.HangUp(1500);
    text = MetricsWhen(exporter.Port(), UpIs("u", 0));
    ASSERT_EQ(Sample(text, Of("calyx_up", "u")), 0) << text;
    EXPECT_EQ(ReadingLines(text, "u"), 0) << text;
    EXPECT_GE(Sample(text, Of("calyx_poll_failures_total", "u")).value_or(0), 1) << text;
    // The time of the last success must survive the failure. If the series vanished, value_or(0)
    // would fall below lastSuccess; it may be later, as polls can still succeed between the first
    // scrape and the hang-up.
    EXPECT_GE(Sample(text, Of("calyx_last_success_timestamp_seconds", "u")).value_or(0),
              lastSuccess);

    text = MetricsWhen(exporter.Port(), UpIs("u", 1));
    EXPECT_EQ(Sample(text, Of("calyx_up", "u")), 1) << text;
    ExpectReadings(text, "u", unit.Snapshot().Record());
    EXPECT_EQ(exporter.Process().Stop(), 0);
}

// Both units sit behind one path and differ only in the address after the @, so the readings must
// follow the address and not the port.
TEST(Export, UnitsSharingOneLineAreEachPolledAtTheirAddress) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("bus");
    options.busAddresses = {3, 7};
    CPtyHost bus(options);
    ASSERT_TRUE(bus.Start());
    DeviceState truth3{};
    DeviceState truth7{};
    bus.ForEachUnit([&](CSimulatedUnit& unit) {
        // Unit 7 gets 7.00 and 47.00 degrees, the other 3.00 and 43.00, so a swap shows in either
        // temperature. Each record is kept after the change, as the truth to compare with.
        const bool seven = unit.DeviceNumber() == 7;
        unit.SetTemperatures(seven ? 700 : 300, seven ? 4700 : 4300);
        (seven ? truth7 : truth3) = unit.Record();
    });
    // Both records start zeroed, so these fail if the loop did not reach a unit or filed it under
    // the wrong address.
    ASSERT_EQ(truth3.returnAirTemp, 300);
    ASSERT_EQ(truth7.returnAirTemp, 700);

    Exporter exporter({"--interval", "100", "--unit", "left=" + options.linkPath + "@3", "--unit",
                       "right=" + options.linkPath + "@7"});
    ASSERT_NE(exporter.Port(), 0);
    const std::string text = MetricsWhen(exporter.Port(), [](const std::string& t) {
        return UpIs("left", 1)(t) && UpIs("right", 1)(t);
    });
    ExpectReadings(text, "left", truth3);
    ExpectReadings(text, "right", truth7);
    EXPECT_EQ(exporter.Process().Stop(), 0);
}

// Two units on one line, the second giving one reading late, so that it lands in the
// first's exchange (the first is at address 1, where a lone unit's answer from another
// address would count). No scrape shows one unit's reading under the other's name.
TEST(Export, SharedLineTakesNoAnswerFromAnotherAddress) {
    // The four digits after the first character are the supply voltage in hexadecimal hundredths
    // of a volt: 0x1111 is 4369, or 43.69 V, and 0x2222 is 8738, or 87.38 V. The two are far
    // apart, so a mix-up cannot pass as rounding.
    const std::string first = "0" + std::string("1111") + std::string(33, '0');   // 43.69 V
    const std::string second = "0" + std::string("2222") + std::string(33, '0');  // 87.38 V
    // The length of the body depends on the command: 38 characters for 0x42, which carries the
    // voltage, 19 for 0x43 and 22 for anything else. The last two are all zeros, as this test
    // looks at the voltage alone.
    auto layout = [](std::uint8_t cid2, const std::string& analog) {
        return cid2 == 0x42 ? analog : cid2 == 0x43 ? std::string(19, '0') : std::string(22, '0');
    };
    // Recognises the exchange in which the late answer should land: a request to address 1 for the
    // values that include the voltage.
    auto firstsPoll = [](const std::string& request) {
        return RequestAddress(request) == 1 && RequestCommand(request) == 0x42;
    };
    // Set in the peer's handler and read by the test body at the end, hence atomic. It is declared
    // before the peer because the handler refers to it for as long as the peer lives.
    std::atomic<bool> lateSent{false};
    ScriptedPeer bus([&](const std::string& request, int) {
        const std::uint8_t cid2 = RequestCommand(request);
        const std::uint8_t address = RequestAddress(request);
        std::vector<ScriptedPeer::Reply> replies;
        // Just the first such request to address 2 is answered late. Later ones get a prompt
        // answer, so unit b can come up and bothUp can become true.
        if (address == 2 && cid2 == 0x42 && !lateSent) {
            lateSent = true;
            // The frame is well formed and bears address 2 with 87.38 V. Were it taken as the
            // answer to unit a's request, a would show 87.38 instead of 43.69 and the scrape loop
            // would fail.
            replies.push_back({AnswerFrame(2, 0, second), 1600ms, false, firstsPoll});
        } else {
            replies.push_back(
                {AnswerFrame(address, 0, layout(cid2, address == 1 ? first : second))});
        }
        return replies;
    });
    ASSERT_FALSE(bus.SlavePath().empty());

    Exporter exporter({"--interval", "1000", "--unit", "a=" + bus.SlavePath() + "@1", "--unit",
                       "b=" + bus.SlavePath() + "@2"});
    ASSERT_NE(exporter.Port(), 0);
    int scrapes = 0;
    bool bothUp = false;
    const auto end = std::chrono::steady_clock::now() + 6s;
    // The loop runs its full time instead of stopping once both units are up, because a wrong
    // reading could show in a single scrape around the late answer.
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = HttpGet(exporter.Port(), "/metrics");
        const auto a = Sample(text, Of("calyx_supply_voltage_volts", "a"));
        const auto b = Sample(text, Of("calyx_supply_voltage_volts", "b"));
        // A unit that is not up yet, or is down after the late answer, may have no voltage.
        // Absence is accepted; a wrong value is not.
        if (a.has_value()) {
            ASSERT_NEAR(*a, 43.69, 1e-9) << "scrape " << scrapes;
        }
        if (b.has_value()) {
            ASSERT_NEAR(*b, 87.38, 1e-9) << "scrape " << scrapes;
        }
        bothUp = bothUp || (UpIs("a", 1)(text) && UpIs("b", 1)(text));
        ++scrapes;
    }
    // Without these two checks the test could pass with no reading ever served, or with no late
    // answer ever sent.
    EXPECT_TRUE(bothUp);
    EXPECT_TRUE(lateSent);
    EXPECT_EQ(exporter.Process().Stop(), 0);
}

// Without --unit the configured port is the one unit, named by its COM number, at the
// --address given.
TEST(Export, WithoutUnitsServesTheConfiguredPortAsComN) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    options.busAddresses = {12};
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the exporter opens it. COM9 is mapped to the pseudo-terminal under
    // [Ports], yet the unit must be named COM9 and not by that path.
    std::ofstream(dir.File("Config.ini"))
        << "[Configure]\nPORT=COM9\n[Ports]\nCOM9=" << options.linkPath << "\n";
    Program exporter({CALYX_CLI_PROGRAM, "--config", dir.File("Config.ini"), "--address", "12",
                      "export", "--listen", "127.0.0.1:0", "--interval", "100"});
    const std::string line = exporter.LineWith("/metrics");
    // Also guards the parsing below: with an empty line rfind finds nothing, the sum wraps to 0
    // and stoul throws on the empty string.
    ASSERT_NE(line.find("1 unit"), std::string::npos) << line;
    // The digits after the last colon are the port the system chose; stoul stops at the first
    // character that is not a digit.
    const auto port = static_cast<std::uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
    const std::string text = MetricsWhen(port, UpIs("COM9", 1));
    ExpectReadings(text, "COM9", unit.Snapshot().Record());
    EXPECT_EQ(exporter.Stop(), 0);
}

// Bad arguments must end with status 64, and an address that cannot be served with 69, the usage
// and unavailable codes of sysexits.h.
TEST(Export, UsageErrorsAndAnAddressInUse) {
    // Several cases sit right at a limit: port 65536, addresses 0 and 255, a parameters interval
    // of 0. The last three names break UTF-8 in different ways: a byte that is never valid, an
    // overlong form, and a three-byte sequence cut after two. A hex escape takes in every hex
    // digit that follows, so the character after it must not be 0-9 or a-f.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"export", "--unit", "a=COM1"}, "export needs --listen HOST:PORT"},
        {{"export", "--listen", "127.0.0.1:0"}, "no unit configured"},
        {{"export", "--listen", "9100"}, "bad listen address: 9100"},
        {{"export", "--listen", "127.0.0.1:65536"}, "bad listen address"},
        {{"export", "--listen", ":9100"}, "bad listen address"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a"}, "bad unit: a (NAME=PORT[@ADDR])"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "=COM1"}, "bad unit"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a="}, "bad unit"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a=@3"}, "bad unit"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a=COM1@0"}, "bad address in unit"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a=COM1@255"}, "bad address in unit"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a=COM0"}, "bad port: COM0"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a=COM1", "--unit", "a=COM2"},
         "unit a named twice"},
        {{"--port", "COM1", "export", "--listen", "127.0.0.1:0", "--unit", "a=COM2"},
         "--port does not go with --unit"},
        {{"--simulate", "export", "--listen", "127.0.0.1:0", "--unit", "a=COM1"},
         "--simulate does not go with --unit"},
        {{"export", "--listen", "127.0.0.1:0", "--count", "3"}, "--count does not go with export"},
        {{"monitor", "--listen", "127.0.0.1:0"}, "--listen does not go with monitor"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "a=COM1", "--params-interval", "0"},
         "bad parameters interval: 0 (1 to 86400 s)"},
        {{"monitor", "--params-interval", "10"}, "--params-interval does not go with monitor"},
        {{"poll", "--unit", "a=COM1"}, "--unit does not go with poll"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "bad\xff=COM1"}, "not UTF-8"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "over\xc0\xaflong=COM1"}, "not UTF-8"},
        {{"export", "--listen", "127.0.0.1:0", "--unit", "cut\xe7\xa9=COM1"}, "not UTF-8"},
    };
    for (const auto& c : cases) {
        const CliResult result = Cli(c.args);
        EXPECT_EQ(result.status, 64) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }

    // A listener of the test's own occupies a port. The zeroed sin_port lets the system pick a
    // free one, and getsockname tells which, in network byte order. Close-on-exec keeps the socket
    // out of the exporter.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The listener stays open until this call returns; closed earlier, the port would be free and
    // the exporter could bind it.
    const CliResult result =
        Cli({"--config", "/dev/null", "export", "--listen", endpoint, "--unit", "a=COM1"});
    ::close(taken);
    EXPECT_EQ(result.status, 69) << result.err;
    EXPECT_NE(result.err.find("cannot serve metrics on " + endpoint + ": the address is in use"),
              std::string::npos)
        << result.err;
}

// A user without privileges is told why a low port cannot be listened on.
TEST(Export, LowPortAsAnOrdinaryUserSaysItNeedsPrivileges) {
    // Linux lets any user bind ports from this value upwards. At 80 or below, port 80 would not be
    // refused and there would be nothing to test; an unreadable file skips the test as well.
    std::ifstream startFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int unprivilegedStart = 0;
    if (::geteuid() != 0 || !(startFile >> unprivilegedStart) || unprivilegedStart <= 80) {
        GTEST_SKIP() << "needs root to drop to an ordinary user, and port 80 privileged";
    }
    TempDir dir;
    // setpriv changes user and group, drops the extra groups and then runs the exporter in its own
    // place, so the status waited for below is the exporter's.
    Program exporter(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", CALYX_CLI_PROGRAM,
         "--config", "/dev/null", "export", "--listen", "127.0.0.1:80", "--unit", "a=COM1"},
        {}, dir.File("err"));
    ASSERT_TRUE(exporter.Started());
    EXPECT_EQ(exporter.Wait(), 69);
    std::ifstream err(dir.File("err"));
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("127.0.0.1:80: ports below 1024 need privileges"), std::string::npos)
        << text;
}

// Clients that connect and say nothing must not hold the scrapes back: the scraper gives
// up after its own timeout and would call every unit down.
TEST(Export, IdleConnectionsDoNotHoldTheScrapes) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    Exporter exporter({"--interval", "200", "--unit", "a=" + options.linkPath});
    ASSERT_NE(exporter.Port(), 0);
    // The unit must be up before the idle clients connect, so that a failure at the end points to
    // them and not to a slow start.
    ASSERT_TRUE(UpIs("a", 1)(MetricsWhen(exporter.Port(), UpIs("a", 1))));

    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(ConnectLoopback(exporter.Port()));
        // EXPECT and not ASSERT, so that a failed connection does not leave the test with the
        // earlier descriptors still open.
        EXPECT_GE(idle.back(), 0);
    }
    std::this_thread::sleep_for(200ms);  // the server has taken them to its workers
    // HttpGet waits 5 s for an answer, half a scraper's default timeout.
    const std::string text = HttpGet(exporter.Port(), "/metrics");
    // Closed after the scrape, so the idle connections are held open all the while it is served.
    for (const int fd : idle) {
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(UpIs("a", 1)(text)) << "no scrape while idle clients are connected";
    EXPECT_EQ(exporter.Process().Stop(), 0);
}

}  // namespace
