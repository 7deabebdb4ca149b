/*
 * Turns engine notifications into values a test can wait for and compare. Post may run on another
 * thread; it adds to one process-wide queue and wakes the waiter. Next removes the oldest note,
 * and the other waits are built on it, so notes they pass over are gone for later calls. The queue
 * outlives a single test, so leftovers stay until Clear or a wait takes them.
 */
#pragma once
// Test side of the engine's posting function: every notification lands in one queue
// that the test thread waits on, as the GUI's posted events would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "link/LinkEngine.h"

// A progress note has the per mille in wParam and the list id in lParam. An outcome packs both
// list id and code into wParam, so ListId is meaningful for outcomes only.
struct Note {
    WindowHandle target;
    std::uintptr_t wParam;
    std::intptr_t lParam;

    bool IsOutcome() const { return lParam == OUTCOME_LPARAM; }
    std::uintptr_t Code() const { return wParam & 0xFFFF; }
    std::int32_t ListId() const { return static_cast<std::int32_t>(wParam >> 16); }
    bool operator==(const Note&) const = default;
};

class NoteQueue {
public:
    static NoteQueue& Instance() {
        static NoteQueue queue;
        return queue;
    }

    static void Post(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam) {
        Instance().Push(Note{target, wParam, lParam});
    }

    void Push(Note note) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            notes_.push_back(note);
        }
        // Notified after the lock is released, so the woken thread does not block at once on the
        // mutex.
        arrived_.notify_all();
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.clear();
    }

    std::optional<Note> Next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers notes queued before the wait began as well as spurious wake-ups.
        if (!arrived_.wait_for(lock, timeout, [this] { return !notes_.empty(); })) {
            return std::nullopt;
        }
        Note note = notes_.front();
        notes_.pop_front();
        return note;
    }

    // Every note up to and including the first that `last` accepts (all that came
    // within the time when none did).
    template <class Predicate>
    std::vector<Note> Until(Predicate last,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::vector<Note> seen;
        // One deadline for the whole search: notes for other targets do not extend the timeout.
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            std::optional<Note> note = left.count() > 0 ? Next(left) : std::nullopt;
            if (!note) {
                return seen;
            }
            seen.push_back(*note);
            if (last(*note)) {
                return seen;
            }
        }
    }

    std::vector<Note> UntilOutcome(WindowHandle target,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return Until(
            [target](const Note& note) { return note.target == target && note.IsOutcome(); },
            timeout);
    }

    // The next outcome for `target`, or an empty note when none came in time.
    Note NextOutcome(WindowHandle target,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::vector<Note> seen = UntilOutcome(target, timeout);
        // On a timeout the list may hold notes that do not match, so the last one is tested again.
        if (seen.empty() || !(seen.back().target == target && seen.back().IsOutcome())) {
            return Note{nullptr, 0, 0};
        }
        return seen.back();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Note> notes_;
};

inline Note Progress(WindowHandle target, std::uintptr_t perMille, std::int32_t listId) {
    return Note{target, perMille, listId};
}

inline Note Outcome(WindowHandle target, std::int32_t listId, std::uintptr_t code) {
    // Inverse of Code and ListId: list 2 with code 1 gives 0x20001. A code above 0xFFFF would
    // spill into the list id.
    return Note{target, (static_cast<std::uintptr_t>(listId) << 16) | code, OUTCOME_LPARAM};
}
