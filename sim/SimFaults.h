#pragma once
// Faults the simulated unit can put on the line: per-answer probabilities, or a fault
// forced onto the next answers. The frame transformations are pure so they can be
// tested without a pseudo-terminal.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

enum class SimFault : std::uint8_t {
    Drop,             // no answer to this request
    CorruptChecksum,  // one CHKSUM digit changed
    Garbage,          // random characters (never "~") before SOI
    RtnError,         // the answer carries rtnCode and no INFO
    WrongAddress,     // the answer carries the next address up
    Chunking,         // the answer leaves in random pieces with pauses between them
    Late,             // the answer leaves after the polling side has given up on it
    Duplicate,        // the answer leaves twice, back to back
};
inline constexpr int SIM_FAULT_KINDS = 8;

// A late answer starts this long after its request: beyond the 300 ms in which an
// answer must start, and within what a unit that is merely slow might take.
inline constexpr std::uint32_t LATE_MIN_MS = 350;
inline constexpr std::uint32_t LATE_MAX_MS = 1200;

struct SimFaultSettings {
    // Probability per answer, 0 to 1, one per SimFault in enum order.
    double rate[SIM_FAULT_KINDS] = {};
    std::uint8_t rtnCode = 0x04;
    std::uint32_t latencyMs = 0;  // before the first character of every answer
    bool silent = false;          // the unit answers nothing at all
    std::uint32_t seed = 1;
};

// What happens to one answer.
struct SimFaultPlan {
    bool apply[SIM_FAULT_KINDS] = {};
    bool Has(SimFault fault) const { return apply[static_cast<int>(fault)]; }
};

class CFaultInjector {
public:
    CFaultInjector() = default;
    explicit CFaultInjector(const SimFaultSettings& settings) { SetSettings(settings); }

    void SetSettings(const SimFaultSettings& settings);  // also reseeds
    const SimFaultSettings& Settings() const { return settings_; }
    // The next `count` answers get `fault`, whatever the rates say.
    void Force(SimFault fault, std::uint32_t count);
    // Draws the plan for the next answer.
    SimFaultPlan Next();
    // The bytes to send for a valid answer frame under the plan (Drop and Chunking are
    // left to the sender).
    std::string Apply(const SimFaultPlan& plan, std::string_view answer);
    // Random piece sizes that add up to length.
    std::vector<std::size_t> ChunkSizes(std::size_t length);
    std::uint32_t Random(std::uint32_t below);
    // How long a late answer waits, LATE_MIN_MS to LATE_MAX_MS.
    std::uint32_t LateDelayMs();

private:
    SimFaultSettings settings_;
    std::uint32_t forced_[SIM_FAULT_KINDS] = {};
    std::mt19937 random_{1};
};

// Rebuilds an answer with another ADR and RTN (no INFO when rtn is not 0), with correct
// LENGTH and CHKSUM.
std::string ReframeAnswer(std::string_view answer, std::uint8_t address, std::uint8_t rtn);
// Parses a fault name as calyx-sim accepts it ("drop", "corrupt", "garbage", "rtn",
// "address", "chunk", "late", "duplicate"); false when unknown.
bool ParseFaultName(std::string_view name, SimFault& fault);
