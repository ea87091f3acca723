/*
 * A deque of statement entries, guarded by one mutex. Push and PushAll add at the tail and are
 * bounded by kLimit. Pop and TakeAll drain from the head, and PushFront returns a taken entry to
 * the head.
 */
#include "SqlQueue.h"

#include "UserNotifier.h"

#include <new>

namespace orvex {

bool SqlQueue::Push(const std::string& text, bool countRefusal)
{
    std::lock_guard lock(mutex_);
    // The check is >= kLimit, so at most 101 entries are held: with 101 queued, the next push is
    // refused.
    if (static_cast<int>(entries_.size()) >= kLimit) {
        if (countRefusal)
            ++refused_;
        return false;
    }
    try {
        entries_.push_back(Entry{text, 0});
    } catch (const std::bad_alloc&) {
        // Out of memory is not counted as a refusal; it beeps and gives false.
        Notifier().Beep();
        return false;
    }
    return true;
}

bool SqlQueue::PushAll(const std::vector<std::string>& texts)
{
    std::lock_guard lock(mutex_);
    // All or nothing: with 99 held and 3 texts, 102 > 101, so none are queued and no refusal is
    // counted.
    if (entries_.size() + texts.size() > static_cast<size_t>(kLimit))
        return false;
    const size_t before = entries_.size();
    try {
        for (const auto& text : texts)
            entries_.push_back(Entry{text, 0});
    } catch (const std::bad_alloc&) {
        // Dropping the partly added tail leaves the entries that were there before untouched.
        entries_.resize(before);
        Notifier().Beep();
        return false;
    }
    return true;
}

void SqlQueue::CountRefusal()
{
    std::lock_guard lock(mutex_);
    ++refused_;
}

std::deque<SqlQueue::Entry> SqlQueue::TakeAll()
{
    std::lock_guard lock(mutex_);
    std::deque<Entry> all;
    // The swap empties the queue under the same lock, so no push lands between the copy and the
    // clearing.
    all.swap(entries_);
    return all;
}

bool SqlQueue::Pop(Entry& entry)
{
    std::lock_guard lock(mutex_);
    if (entries_.empty())
        return false;
    // An entry popped here may come back through PushFront, which can take the queue past kLimit.
    entry = std::move(entries_.front());
    entries_.pop_front();
    return true;
}

void SqlQueue::PushFront(Entry entry)
{
    std::lock_guard lock(mutex_);
    entries_.push_front(std::move(entry));
}

int SqlQueue::Count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

int64_t SqlQueue::RefusedCount() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

} // namespace orvex
