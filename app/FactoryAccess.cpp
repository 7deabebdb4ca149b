#include "app/FactoryAccess.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {
std::function<void()> gateForTests;  // read only by Start, on the caller's thread
}  // namespace

// What the thread shares with its owner; the thread keeps it alive after a Stop.
struct CFactoryAccessCheck::Shared {
    std::mutex mutex;
    bool stopped = false;
    Done done;

    bool Stopped() {
        const std::lock_guard<std::mutex> lock(mutex);
        return stopped;
    }
};

CFactoryAccessCheck::~CFactoryAccessCheck() {
    Stop();
}

void CFactoryAccessCheck::SetGateForTests(std::function<void()> gate) {
    gateForTests = std::move(gate);
}

void CFactoryAccessCheck::Start(std::string_view factoryCode, std::string_view eepromCode,
                                Done done) {
    Stop();
    if (factoryCode.empty() && eepromCode.empty()) return;
    shared_ = std::make_shared<Shared>();
    shared_->done = std::move(done);
    auto run = [shared = shared_, factory = FactoryCodeCheck(factoryCode),
                eeprom = EepromCodeCheck(eepromCode), gate = gateForTests] {
        auto verify = [&](const SecretCheck& check) {
            if (check.secret.empty() || shared->Stopped()) return false;
            if (gate) gate();
            return !shared->Stopped() && check.Verify();
        };
        FactoryAccess access;
        access.factory = verify(factory);
        access.eeprom = verify(eeprom);
        // Under the lock, so that Stop cannot return while `done` runs.
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->stopped) shared->done(access);
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run();  // no thread to be had: the result comes late, but it comes
    }
}

void CFactoryAccessCheck::Stop() {
    if (!shared_) return;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopped = true;
        shared_->done = nullptr;
    }
    shared_.reset();
}
