/*
 * Implements the handshake for one select between a requester and the main thread, and a
 * mutex-guarded FIFO of shared items. The requester pushes and then waits, while the main thread
 * pops and completes. The completed_ and abandoned_ flags, set under the item's mutex, decide
 * whether the answer or the time-out wins.
 */
#include "SelectQueue.h"

#include <algorithm>
#include <chrono>

namespace orvex {

void TMySQL_select_item::Complete(SqlVariant value)
{
    {
        std::lock_guard lock(mutex_);
        // After a time-out the answer is discarded.
        if (abandoned_)
            return;
        value_ = std::move(value);
        completed_ = true;
    }
    done_.notify_all();
}

bool TMySQL_select_item::Wait(int timeoutMs, SqlVariant& result)
{
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and an answer that arrived before the wait began.
    if (!done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return completed_; })) {
        abandoned_ = true;
        return false;
    }
    // Copied, so value_ stays in the item.
    result = value_;
    return true;
}

bool TMySQL_select_item::Abandoned() const
{
    std::lock_guard lock(mutex_);
    return abandoned_;
}

bool SelectQueue::Push(SelectItemPtr item)
{
    if (!item)
        return false;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    // The wake runs outside the queue lock but under wakeMutex_, which is what makes SetWake wait
    // for a running wake.
    std::lock_guard lock(wakeMutex_);
    if (wake_)
        wake_();
    return true;
}

void SelectQueue::SetWake(std::function<void()> wake)
{
    std::lock_guard lock(wakeMutex_);
    wake_ = std::move(wake);
}

bool SelectQueue::Pop(SelectItemPtr& item)
{
    std::lock_guard lock(mutex_);
    if (items_.empty())
        return false;
    item = std::move(items_.front());
    items_.pop_front();
    return true;
}

void SelectQueue::Withdraw(const SelectItemPtr& item)
{
    std::lock_guard lock(mutex_);
    // Items are compared by pointer, so only this very item goes; if it is no longer queued,
    // nothing happens.
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

int SelectQueue::Count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

} // namespace orvex
