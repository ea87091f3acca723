/*
 * Records the messages and beeps that core code sends through UserNotifier, for tests to inspect.
 * It registers itself with SetNotifier on construction and clears the registration with nullptr on
 * destruction. One mutex guards all recording and reading, so calls may come from any thread while
 * the test reads.
 */
#pragma once
// Records the boxes and beeps core code asks for; installs itself for its lifetime.

#include "UserNotifier.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvex::test {

class RecordingNotifier final : public UserNotifier {
public:
    struct Message {
        std::string text;
        std::string caption;
        MessageKind kind;
    };

    RecordingNotifier() { SetNotifier(this); }
    ~RecordingNotifier() override { SetNotifier(nullptr); }

    void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({text, caption, kind});
    }
    void Beep() override
    {
        std::lock_guard lock(mutex_);
        ++beeps_;
    }

    // Returns a copy, so the caller can iterate it while new messages arrive.
    std::vector<Message> Messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int Beeps() const
    {
        std::lock_guard lock(mutex_);
        return beeps_;
    }
    // Resets messages and beeps together, under one lock.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
        beeps_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    int beeps_ = 0;
};

} // namespace orvex::test
