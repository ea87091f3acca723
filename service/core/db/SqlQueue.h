#pragma once
// The SQL command queue: statement texts in arrival order, pushed by any thread, drained by the
// main thread. Bounded: a push is refused while it already holds more than 100 texts.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

class SqlQueue {
public:
    static constexpr int kLimit = 101;

    struct Entry {
        std::string text;
        int lostConnectionRuns = 0; // runs that met a lost connection
    };

    // False when full (nothing queued); countRefusal false leaves the refusal count alone (the
    // caller has somewhere else to put the text).
    bool Push(const std::string& text, bool countRefusal = true);
    void CountRefusal();
    // Every entry, oldest first; the queue is then empty.
    std::deque<Entry> TakeAll();
    // All texts in order, or none of them when they do not all fit (no refusal counted).
    bool PushAll(const std::vector<std::string>& texts);
    // The oldest entry; false when empty.
    bool Pop(Entry& entry);
    // Puts an entry back at the head (a statement to run again after a reconnect). Ignores the
    // limit: the entry held a place a moment ago.
    void PushFront(Entry entry);
    int Count() const;
    // Pushes refused because the queue was full, since start.
    int64_t RefusedCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    int64_t refused_ = 0;
};

} // namespace orvex
