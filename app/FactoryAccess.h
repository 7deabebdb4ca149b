#pragma once
// The factory access codes of Config.ini are checked against their argon2id hashes,
// about a tenth of a second and 64 MiB each with the shipped hashes: on a thread of its
// own, so the main window shows at once in the technician's view and gains the factory
// controls when the result arrives.

#include <functional>
#include <memory>
#include <string_view>

#include "shell/ProgramSettings.h"

struct FactoryAccess {
    bool factory = false;  // [Factory] PURVIEW matched
    bool eeprom = false;   // [Factory] EEPROM matched
};

class CFactoryAccessCheck {
public:
    using Done = std::function<void(FactoryAccess)>;

    CFactoryAccessCheck() = default;
    ~CFactoryAccessCheck();
    CFactoryAccessCheck(const CFactoryAccessCheck&) = delete;
    CFactoryAccessCheck& operator=(const CFactoryAccessCheck&) = delete;

    // Reads the stored hashes here, then verifies the two codes one after the other on
    // a thread (one hash's memory at a time) and calls `done` there with the result.
    // With neither code given nothing is verified and `done` is not called.
    void Start(std::string_view factoryCode, std::string_view eepromCode, Done done);
    // From its return on, `done` is not called. Does not wait for the verification
    // under way: the thread finishes it alone on memory of its own, skips the rest and
    // ends. Safe to call twice.
    void Stop();

    // Called on the thread before each verification (the check takes the gate set when
    // it starts): tests hold a verification there.
    static void SetGateForTests(std::function<void()> gate);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
