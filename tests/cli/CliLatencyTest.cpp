// calyx-cli monitor for a minute against calyx-sim units that answer late, each pair in
// its own processes so the latencies run side by side. A row the monitor calls "done"
// carries the unit's own readings; a unit too slow for the line's timing gives failed
// rows, never wrong ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts one simulator per entry of LATENCIES, then one monitor on each simulator's link, and lets
// all pairs run through a single shared sleep. Each monitor writes tab-separated rows to its own
// file, which is read only after both processes of the pair have been reaped. The first done row
// of the pair without latency becomes the reference that the done rows of all pairs must equal.
extern char** environ;

namespace {

// The first entry has to stay 0, since the test takes its truth from pairs.front().
constexpr std::uint32_t LATENCIES[] = {0, 250, 320, 450, 700, 1000};
constexpr int MONITOR_SECONDS = 60;

// posix_spawn returns an error number instead of setting errno, and any error becomes -1 here. It
// does no PATH search, so args[0] must be a usable path.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile = {}) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // The pointers borrow from args, which outlives the spawn call; the cast only satisfies
        // the char* signature.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Returns the raw wait status and blocks until the child ends. The pid must be a started child,
// because kill with -1 signals every process the user may signal; the ASSERT_GT checks after Spawn
// ensure that.
int StopAndWait(pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

bool WaitForPath(const std::string& path) {
    // 200 tries 25 ms apart give the path about 5 s to appear.
    for (int i = 0; i < 200; ++i) {
        if (::access(path.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A file that cannot be opened gives no rows. An empty line gives a row without cells, and a
// trailing tab adds no cell: "a\tb\t" yields two.
std::vector<std::vector<std::string>> TabRows(const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream cellsIn(line);
        for (std::string cell; std::getline(cellsIn, cell, '\t');) {
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

// The readings of a row: everything after the time and the result.
std::vector<std::string> Readings(const std::vector<std::string>& row) {
    return row.size() > 2 ? std::vector<std::string>(row.begin() + 2, row.end())
                          : std::vector<std::string>{};
}

struct Pair {
    std::uint32_t latency;
    std::string link;
    std::string output;
    pid_t sim = -1;
    pid_t cli = -1;
};

TEST(CliLatency, MonitorRowsAreTheUnitsReadingsOrFailedAtEveryLatency) {
    const std::string stem = "/tmp/calyx-latency-" + std::to_string(::getpid());
    std::vector<Pair> pairs;
    for (const std::uint32_t latency : LATENCIES) {
        Pair pair{latency, stem + "-unit-" + std::to_string(latency),
                  stem + "-out-" + std::to_string(latency) + ".tsv"};
        pair.sim = Spawn({CALYX_SIM_PROGRAM, "--link", pair.link, "--baud", "9600", "--time-scale",
                          "0", "--latency", std::to_string(latency)},
                         "/dev/null");
        ASSERT_GT(pair.sim, 0);
        pairs.push_back(pair);
    }
    // A second loop, so that all simulators are already starting up while the first link is
    // awaited.
    for (Pair& pair : pairs) {
        ASSERT_TRUE(WaitForPath(pair.link)) << pair.link;
        pair.cli = Spawn({CALYX_CLI_PROGRAM, "--config", "/dev/null", "--port", pair.link,
                          "monitor", "--interval", "800"},
                         pair.output);
        ASSERT_GT(pair.cli, 0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(MONITOR_SECONDS));
    for (Pair& pair : pairs) {
        // The monitor goes first, so its unit is still there while it finishes.
        StopAndWait(pair.cli, SIGINT);
        StopAndWait(pair.sim, SIGTERM);
    }

    // The frozen units all start from the same state: the first row the prompt unit
    // completed is every unit's truth.
    std::vector<std::string> truth;
    for (const auto& row : TabRows(pairs.front().output)) {
        if (row.size() > 2 && row[1] == "done") {
            truth = Readings(row);
            break;
        }
    }
    ASSERT_FALSE(truth.empty()) << "the unit without latency was never polled";
    for (const Pair& pair : pairs) {
        SCOPED_TRACE("latency " + std::to_string(pair.latency) + " ms");
        const auto rows = TabRows(pair.output);
        ASSERT_FALSE(rows.empty());
        int done = 0;
        // Row 0 is the heading, so the runs start at 1.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() > 1 && rows[i][1] == "done") {
                ++done;
                EXPECT_EQ(Readings(rows[i]), truth) << "row " << i;
            }
        }
        // Only the 0 and 250 ms units must complete more than ten rows; from 320 ms on, no done
        // row at all is acceptable.
        if (pair.latency < 300) {
            EXPECT_GT(done, 10);
        }
        RecordProperty("done_rows_" + std::to_string(pair.latency), done);
        std::remove(pair.output.c_str());
    }
}

}  // namespace
