#pragma once
// What the tests of calyx-cli's writes share: program settings with quickly checked
// hashes, secret files, the simulated unit run in-process with its last requests kept,
// and a peer played by the simulated unit that ignores or swallows one chosen request.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/ParameterPlan.h"
#include "link/IniFile.h"
#include "sim/PtyHost.h"
#include "tests/cli/ExportHarness.h"
#include "tests/cli/LogListener.h"
#include "tests/link/ScriptedPeer.h"

namespace write_test {

inline constexpr const char* PASSWORD = "Qz7-w2x!";
inline constexpr const char* FACTORY_CODE = "t3stfactory0code";
inline constexpr const char* RESET_CODE = "r3set-auth";

// The cheapest hash parameters: verification takes them from the hash, so the checks
// stay quick without changing what is checked.
inline std::string QuickHash(const char* secret) {
    char hash[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str(hash, secret, std::strlen(secret), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
        return {};
    }
    return hash;
}

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

inline const SettableParameter& Parameter(const char* name) {
    for (const SettableParameter& p : SettableParameters()) {
        if (std::strcmp(p.name, name) == 0) {
            return p;
        }
    }
    ADD_FAILURE() << "no parameter " << name;
    return SettableParameters().front();
}

// The 0x49 codes among request frames, in order.
inline std::vector<std::uint8_t> WrittenCodes(const std::vector<std::string>& frames) {
    std::vector<std::uint8_t> codes;
    for (const std::string& frame : frames) {
        if (RequestCommand(frame) == 0x49 && frame.size() > 15) {
            codes.push_back(HexByte(frame.data() + 13));
        }
    }
    return codes;
}

// The writing commands on the simulated unit, with both secrets in private files and the
// change record sent to a socket the test listens on.
class WriteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.empty());
        settings = folder + "/calyx-settings.ini";
        ASSERT_TRUE(IniWrite(settings, "Engineer", "PASSWORD_HASH", QuickHash(PASSWORD)));
        ASSERT_TRUE(IniWrite(settings, "Factory", "PURVIEW_HASH", QuickHash(FACTORY_CODE)));
        ASSERT_TRUE(IniWrite(settings, "Device", "FACTORY_RESET_CODE", RESET_CODE));
        ASSERT_TRUE(log.Ok());
        hooks.changeRecordSocket = log.Path().c_str();
        passwordFile = Secret("password", PASSWORD);
        factoryFile = Secret("factory", FACTORY_CODE);
        unitOptions.baudRate = 0;
        unitOptions.timeScale = 0.0;
        unitOptions.resetCode = RESET_CODE;
        hooks.simulatorOptions = &unitOptions;
        hooks.programSettingsFile = settings.c_str();
        hooks.simulatorStarted = [this](CPtyHost&) { simulatorStarted = true; };
        hooks.simulatorStopping = [this](CPtyHost& host) {
            frames = host.ReceivedFrames();
            held = host.Snapshot().Record();
        };
    }

    // A file of the owner's only, holding `text` and a newline.
    std::string Secret(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << text << '\n';
        ::chmod(path.c_str(), mode);
        return path;
    }

    CliResult Run(std::vector<std::string> args) {
        std::ostringstream out;
        std::ostringstream err;
        args.insert(args.begin(), {"--config", "/dev/null"});
        const int status = RunCli(args, out, err, hooks);
        return {status, out.str(), err.str()};
    }
    // set on the simulated unit with both secrets from their files.
    CliResult Set(const std::vector<std::string>& assignments) {
        std::vector<std::string> args = {"--simulate",          "set",
                                         "--password-file",     passwordFile,
                                         "--factory-code-file", factoryFile};
        args.insert(args.end(), assignments.begin(), assignments.end());
        return Run(args);
    }

    export_test::TempDir temp;
    const std::string folder = temp.Path();
    std::string settings;
    std::string passwordFile;
    std::string factoryFile;
    SimHostOptions unitOptions;
    CliHooks hooks;
    bool simulatorStarted = false;
    std::vector<std::string> frames;
    DeviceState held{};
    export_test::LogListener log{folder + "/log"};
};

// What a request asks for: its command, and for 0x45 and 0x49 the first INFO byte.
inline std::pair<std::uint8_t, std::uint8_t> Asks(const std::string& request) {
    const bool argument = request.size() > 15;
    return {RequestCommand(request), argument ? HexByte(request.data() + 13) : 0};
}

// A peer played by the simulated unit's own logic, except that it answers one request
// without taking it (`ignored`) or one not at all (`silent`): {command, first INFO byte}.
class FaultyUnit {
public:
    using Request = std::pair<std::uint8_t, std::uint8_t>;
    FaultyUnit(Request ignored, Request silent)
        : peer_([this, ignored, silent](const std::string& request, int) {
              std::vector<ScriptedPeer::Reply> replies;
              const std::string_view frame(request.data(), request.size());
              if (Asks(request) == silent) {
                  return replies;
              }
              if (Asks(request) == ignored) {
                  CSimulatedUnit scratch = unit_;
                  replies.push_back({std::string(scratch.HandleRequest(frame))});
              } else {
                  replies.push_back({std::string(unit_.HandleRequest(frame))});
              }
              return replies;
          }) {}
    const std::string& Path() const { return peer_.SlavePath(); }
    std::vector<std::string> Received() const { return peer_.Received(); }

private:
    CSimulatedUnit unit_;  // only the peer's thread touches it once requests come
    ScriptedPeer peer_;
};

}  // namespace write_test
