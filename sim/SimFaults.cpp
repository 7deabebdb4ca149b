/*
 * Decides per answer which line faults happen and rewrites a valid answer frame to show them. A
 * plan is drawn with Next and handed to Apply; dropping, delaying and splitting stay with the
 * caller, which gets the numbers for them from LateDelayMs and ChunkSizes. Random draws come from
 * one seeded generator, so the same settings and the same order of calls repeat the same faults.
 */
#include "sim/SimFaults.h"

#include <algorithm>

#include "link/FrameCodec.h"

namespace {

constexpr std::size_t HEADER = 13;  // SOI to LENGTH
constexpr std::size_t TRAILER = 5;  // CHKSUM and EOI
constexpr std::uint32_t MAX_GARBAGE = 16;
constexpr std::uint32_t MAX_CHUNK = 24;

}  // namespace

void CFaultInjector::SetSettings(const SimFaultSettings& settings) {
    settings_ = settings;
    random_.seed(settings.seed);
}

void CFaultInjector::Force(SimFault fault, std::uint32_t count) {
    forced_[static_cast<int>(fault)] = count;
}

std::uint32_t CFaultInjector::Random(std::uint32_t below) {
    // An empty range has no value to draw, and below - 1 would wrap to the largest unsigned
    // number.
    if (below == 0) {
        return 0;
    }
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random_);
}

std::uint32_t CFaultInjector::LateDelayMs() {
    return LATE_MIN_MS + Random(LATE_MAX_MS - LATE_MIN_MS + 1);
}

SimFaultPlan CFaultInjector::Next() {
    SimFaultPlan plan;
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    // A forced fault uses up one count and no random draw. Draws lie in [0, 1), so a rate of 1.0
    // hits on every answer and 0.0 skips the draw.
    for (int i = 0; i < SIM_FAULT_KINDS; ++i) {
        if (forced_[i] > 0) {
            --forced_[i];
            plan.apply[i] = true;
        } else if (settings_.rate[i] > 0.0) {
            plan.apply[i] = draw(random_) < settings_.rate[i];
        }
    }
    return plan;
}

std::string CFaultInjector::Apply(const SimFaultPlan& plan, std::string_view answer) {
    std::string bytes(answer);
    if (bytes.size() < HEADER + TRAILER) {
        return bytes;
    }
    // Reframing comes first because it computes a fresh CHKSUM, which would undo a corrupted
    // digit.
    if (plan.Has(SimFault::RtnError) || plan.Has(SimFault::WrongAddress)) {
        std::uint8_t address = HexByte(bytes.data() + 3);
        if (plan.Has(SimFault::WrongAddress)) {
            address = static_cast<std::uint8_t>(address + 1);
        }
        const std::uint8_t rtn =
            plan.Has(SimFault::RtnError) ? settings_.rtnCode : HexByte(bytes.data() + 7);
        bytes = ReframeAnswer(bytes, address, rtn);
    }
    if (plan.Has(SimFault::CorruptChecksum)) {
        // The last CHKSUM digit, just before the carriage return, changes whatever it was: 0 to 1,
        // anything else to 0.
        char& digit = bytes[bytes.size() - 2];
        digit = digit == '0' ? '1' : '0';
    }
    if (plan.Has(SimFault::Garbage)) {
        std::string garbage(1 + Random(MAX_GARBAGE), '\0');
        for (char& c : garbage) {
            do {
                c = static_cast<char>(Random(256));
            } while (c == '~');
        }
        bytes.insert(0, garbage);
    }
    // Doubling last repeats leading garbage and a corrupted digit too.
    if (plan.Has(SimFault::Duplicate)) {
        bytes += bytes;
    }
    return bytes;
}

std::vector<std::size_t> CFaultInjector::ChunkSizes(std::size_t length) {
    std::vector<std::size_t> sizes;
    while (length > 0) {
        const std::size_t piece = std::min<std::size_t>(length, 1 + Random(MAX_CHUNK));
        sizes.push_back(piece);
        length -= piece;
    }
    return sizes;
}

std::string ReframeAnswer(std::string_view answer, std::uint8_t address, std::uint8_t rtn) {
    std::string frame(answer.substr(0, HEADER));
    if (rtn == 0 && answer.size() >= HEADER + TRAILER) {
        frame.append(answer.substr(HEADER, answer.size() - HEADER - TRAILER));
    }
    PutHexByte(address, frame.data() + 3);
    PutHexByte(rtn, frame.data() + 7);
    // An error answer is the bare 13-character header: LENGTH counts 0 characters of INFO and
    // CHKSUM sums the 12 after SOI.
    PutHexWord(LengthField(static_cast<std::uint16_t>(frame.size() - HEADER)), frame.data() + 9);
    char checksum[4];
    PutHexWord(static_cast<std::uint16_t>(
                   FrameChecksum(static_cast<std::uint16_t>(frame.size() - 1), frame.data() + 1)),
               checksum);
    frame.append(checksum, 4);
    frame.push_back('\r');
    return frame;
}

bool ParseFaultName(std::string_view name, SimFault& fault) {
    static constexpr std::string_view NAMES[SIM_FAULT_KINDS] = {
        "drop", "corrupt", "garbage", "rtn", "address", "chunk", "late", "duplicate"};
    for (int i = 0; i < SIM_FAULT_KINDS; ++i) {
        if (name == NAMES[i]) {
            fault = static_cast<SimFault>(i);
            return true;
        }
    }
    return false;
}
