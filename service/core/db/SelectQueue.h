#pragma once
// Select requests from the poll threads, answered by the main thread. An item is shared by
// requester and main thread; a requester that gives up withdraws it and marks it abandoned, so
// the main thread never hands an answer to a caller that has left.

#include "SqlValue.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvex {

class TMySQL_select_item {
public:
    explicit TMySQL_select_item(std::string sql) : SQL(std::move(sql)) {}

    const std::string SQL;

    // Main thread: stores the answer and sets the completion signal, unless abandoned.
    void Complete(SqlVariant value);
    // Requester: waits up to timeoutMs for the answer. On time-out marks the item abandoned
    // and returns false; result is written only on true.
    bool Wait(int timeoutMs, SqlVariant& result);
    bool Abandoned() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool completed_ = false;
    bool abandoned_ = false;
    SqlVariant value_;
};

using SelectItemPtr = std::shared_ptr<TMySQL_select_item>;

class SelectQueue {
public:
    // False for no item. A queued item runs the wake on the pushing thread.
    bool Push(SelectItemPtr item);
    // The wake tells the main thread that an item waits, so it is answered at once rather than
    // at the next tick. It may only post to the main thread (never answer inline); empty clears
    // it, and clearing returns only after a wake running on another thread has finished.
    void SetWake(std::function<void()> wake);
    // The oldest item; false when empty.
    bool Pop(SelectItemPtr& item);
    // Removes item if it is still queued.
    void Withdraw(const SelectItemPtr& item);
    int Count() const;

private:
    mutable std::mutex mutex_;
    std::deque<SelectItemPtr> items_;
    std::mutex wakeMutex_;
    std::function<void()> wake_;
};

} // namespace orvex
