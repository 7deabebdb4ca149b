/*
 * Keeps the latest frames in a ring: count_ modulo capacity_ is the next slot to write, and Frames
 * unrolls the ring from the oldest.
 */
#include "sim/FrameRecord.h"

#include <algorithm>

// At least one slot, so the modulo never divides by zero.
CFrameRecord::CFrameRecord(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void CFrameRecord::Add(std::string_view frame) {
    const std::size_t slot = count_ % capacity_;
    if (slot == slots_.size()) {
        slots_.emplace_back(frame);
    } else {
        slots_[slot].assign(frame);
    }
    ++count_;
}

std::vector<std::string> CFrameRecord::Frames() const {
    std::vector<std::string> frames;
    frames.reserve(slots_.size());
    // With capacity 3 and 5 frames, 5 % 3 = 2: slot 2 holds the third frame, now the oldest.
    const std::size_t oldest = count_ > capacity_ ? count_ % capacity_ : 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        frames.push_back(slots_[(oldest + i) % slots_.size()]);
    }
    return frames;
}

void CFrameRecord::Clear() {
    slots_.clear();
    count_ = 0;
}
