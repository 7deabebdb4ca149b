// A Prometheus server of its own (temporary storage, a free loopback port, a 1 s scrape)
// scrapes calyx-cli export; its query API then gives the unit's return-air temperature.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "sim/PtyHost.h"
#include "tests/cli/ExportHarness.h"

namespace {

using namespace export_test;

// A set temperature travels from the simulated unit through the exporter into the server's storage
// and back out of its query API. The order matters: the exporter's port must be known before the
// configuration naming it is written, and the server reads that file at its start.
TEST(ExportToPrometheus, ServerScrapesTheUnitsTemperature) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    unit.WithUnit([](CSimulatedUnit& u) { u.SetTemperatures(2718, 3500); });
    Exporter exporter({"--interval", "200", "--unit", "cabinet=" + options.linkPath});
    ASSERT_NE(exporter.Port(), 0);

    const std::uint16_t webPort = FreePort();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server is spawned.
    std::ofstream(dir.File("prometheus.yml"))
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: calyx\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << exporter.Port() << "']\n";
    Program server({"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                    "--storage.tsdb.path=" + dir.File("data"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                   {}, dir.File("prometheus.log"));
    ASSERT_TRUE(server.Started());

    const std::string wanted = "\"unit\":\"cabinet\"";
    std::string answer;
    // Startup and the first scrape take time, so answers without the unit's label are retried for
    // up to 30 s.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        answer = HttpGet(webPort, "/api/v1/query?query=calyx_return_air_temperature_celsius");
        if (answer.find(wanted) != std::string::npos) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_NE(answer.find(wanted), std::string::npos)
        << answer << std::ifstream(dir.File("prometheus.log")).rdbuf();
    EXPECT_NE(answer.find("\"job\":\"calyx\""), std::string::npos) << answer;
    // 2718 hundredths must come back as 27.18; the quotes around it keep a value such as 127.18
    // from matching.
    EXPECT_NE(answer.find(",\"27.18\"]"), std::string::npos) << answer;
}

}  // namespace
