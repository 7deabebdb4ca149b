// The calyx-sim program: its link, the authorisation text from a file, and a clean end
// on SIGTERM.

#include "SimTestTool.h"
#include "SimulatedUnit.h"

#include "DeviceState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

bool WaitForPath(const std::string& path, bool present)
{
    struct stat info{};
    for (int i = 0; i < 1000; ++i) {
        if ((::lstat(path.c_str(), &info) == 0) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(SimProgram, ServesOnItsLinkAndEndsCleanlyOnSigterm)
{
    char dir[] = "/tmp/calyx-sim-program-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/unit";
    const std::string codeFile = std::string(dir) + "/reset-code";
    std::ofstream(codeFile) << "f1le4testonl\n";

    const std::string program = CALYX_SIM_PROGRAM;
    std::vector<std::string> args = {program, "--baud", "0", "--link", link, "--reset-code-file", codeFile};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    ASSERT_TRUE(WaitForPath(link, true));
    {
        ResetToolSide();
        LineClient client(link);
        ASSERT_TRUE(client.IsOpen());
        std::strcpy(deviceState.factoryResetCode, "f1le4testonl");
        ASSERT_TRUE(client.Send(BuildToolRequest(0x82)));
        const std::string answer = client.ReadAnswer();
        EXPECT_EQ(AcceptAnswer(answer), 0);
        EXPECT_EQ(FrameRtn(answer), RTN_NORMAL);
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitForPath(link, false));

    ::unlink(codeFile.c_str());
    ::rmdir(dir);
}

}  // namespace
