// The calyx-sim program: its link, the authorisation text from a file, and a clean end
// on SIGTERM.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "link/DeviceState.h"
#include "sim/SimulatedUnit.h"
#include "tests/sim/SimTestTool.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so the child gets the
// test's own environment.
extern char** environ;

namespace {

// Waits for the path to appear or to vanish, as `present` says, for about 5 s (1000 tries, 5 ms
// apart). lstat sees the link itself, so a link whose target is gone still counts as present.
bool WaitForPath(const std::string& path, bool present) {
    struct stat info {};
    for (int i = 0; i < 1000; ++i) {
        if ((::lstat(path.c_str(), &info) == 0) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs calyx-sim with the given way of naming the authorisation text, sends a factory
// reset with that text through its link, and ends it with SIGTERM.
void ServeOneResetAndEnd(const std::string& folder, const std::vector<std::string>& codeOptions) {
    const std::string link = folder + "/unit";
    const std::string program = CALYX_SIM_PROGRAM;
    std::vector<std::string> args = {program, "--baud", "0", "--link", link};
    args.insert(args.end(), codeOptions.begin(), codeOptions.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change between this loop and
    // the spawn. The list has to end with a null pointer.
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    // Kept in a variable instead of asserted here: an early return would skip the kill and waitpid
    // below and leave the child running. The checks inside the block are EXPECT for the same
    // reason.
    const bool started = WaitForPath(link, true);
    if (started) {
        ResetToolSide();
        LineClient client(link);
        EXPECT_TRUE(client.IsOpen());
        // Set after ResetToolSide, which starts the device state over. It must equal the text the
        // caller gave the program.
        std::strcpy(deviceState.factoryResetCode, "f1le4testonl");
        EXPECT_TRUE(client.Send(BuildToolRequest(0x82)));
        const std::string answer = client.ReadAnswer();
        EXPECT_EQ(AcceptAnswer(answer), 0);
        EXPECT_EQ(FrameRtn(answer), RTN_NORMAL);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started);
    // True only if the program ended by itself. Death by an unhandled SIGTERM would count as
    // signalled, not exited.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitForPath(link, false));
}

TEST(SimProgram, TakesTheResetTextFromItsSettingsAndEndsCleanly) {
    char dir[] = "/tmp/calyx-sim-program-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string settings = std::string(dir) + "/settings.ini";
    const std::string codeFile = std::string(dir) + "/reset-code";
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the program is started.
    std::ofstream(settings)
        << "[Factory]\nPURVIEW_HASH=x\n\n[Device]\nFACTORY_RESET_CODE = f1le4testonl\n";
    std::ofstream(codeFile) << "f1le4testonl\n";

    // Both runs use the same link path, so the first must have removed its link before the second
    // waits for one to appear.
    ServeOneResetAndEnd(dir, {"--settings", settings});
    ServeOneResetAndEnd(dir, {"--reset-code-file", codeFile});

    ::unlink(settings.c_str());
    ::unlink(codeFile.c_str());
    ::rmdir(dir);
}

}  // namespace

namespace {

// Works in two ways. With `running` set it returns 0 right after the start, and the caller must
// end and reap the process. With null it waits and returns the exit code, or -1 if the start
// failed or a signal ended the program.
int RunSim(std::vector<std::string> args, pid_t* running) {
    args.insert(args.begin(), CALYX_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    if (running != nullptr) {
        *running = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Units sharing one line: each answers requests to its own address, once; an address
// nobody has stays silent.
TEST(SimProgram, SeveralUnitsOnOneLineEachAnswerTheirOwnAddress) {
    char dir[] = "/tmp/calyx-sim-program-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/unit";
    pid_t pid = 0;
    ASSERT_EQ(RunSim({"--baud", "0", "--link", link, "--address", "1,2,7"}, &pid), 0);
    const bool started = WaitForPath(link, true);
    if (started) {
        LineClient client(link);
        EXPECT_TRUE(client.IsOpen());
        for (const int number : {1, 2, 7, 3}) {
            const auto address = static_cast<std::uint8_t>(number);
            SCOPED_TRACE(number);
            // RawRequest is used because BuildToolRequest takes no address.
            EXPECT_TRUE(client.Send(RawRequest(address, 0x60, 0x47, "")));
            const std::string answer = client.ReadAnswer(address == 3 ? 300 : 2000);
            // Address 3 is not in the list given to the program, so the wait is short and no
            // answer is the right result.
            if (address == 3) {
                EXPECT_EQ(answer, "");
                continue;
            }
            EXPECT_EQ(FrameAddress(answer), address) << answer;
            EXPECT_EQ(FrameRtn(answer), RTN_NORMAL);
            // ReadAnswer stops at the first complete frame, so a second unit's answer would show
            // up only in this extra read.
            EXPECT_EQ(client.ReadSome(200), "");  // nobody else on the line answered
        }
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::rmdir(dir);
    ASSERT_TRUE(started);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SimProgram, RejectsABadAddressList) {
    // Covers numbers out of range, a duplicate, a non-number, a trailing comma and an empty list.
    // RunSim waits for the program to end, so each must be refused before it starts serving.
    for (const char* list : {"0", "255", "2,2", "1,x", "1,", ""}) {
        EXPECT_EQ(RunSim({"--address", list}, nullptr), 64) << list;
    }
}

}  // namespace
