#pragma once
// Select requests from the poll threads, answered by the main thread. An item is shared by
// requester and main thread; a requester that gives up withdraws it and marks it abandoned, so
// the main thread never hands an answer to a caller that has left.

#include "ServiceContext.h"

#include <condition_variable>
#include <deque>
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
    // False for no item.
    bool Push(SelectItemPtr item);
    // The oldest item; false when empty.
    bool Pop(SelectItemPtr& item);
    // Removes item if it is still queued.
    void Withdraw(const SelectItemPtr& item);
    int Count() const;

private:
    mutable std::mutex mutex_;
    std::deque<SelectItemPtr> items_;
};

} // namespace orvex
