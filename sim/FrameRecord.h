#pragma once
// The last request frames a simulated unit received, for tests and the closing count. A
// unit may run for days: the record keeps a fixed number of frames, overwriting the
// oldest, and counts all of them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CFrameRecord {
public:
    explicit CFrameRecord(std::size_t capacity);

    // Slots are reused once the record is full: no allocation per frame after that.
    void Add(std::string_view frame);
    // The kept frames, oldest first: the last min(Count(), capacity) received.
    std::vector<std::string> Frames() const;
    // Frames received since the start or the last Clear, kept or not.
    std::size_t Count() const { return count_; }
    void Clear();

private:
    std::size_t capacity_;
    std::vector<std::string> slots_;
    std::size_t count_ = 0;
};
