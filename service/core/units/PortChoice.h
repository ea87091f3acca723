#pragma once
// The serial port a unit polls on: its name and speed, changed by the pages while the poll
// thread reads them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace orvex {

class PortChoice {
public:
    PortChoice(std::string name, int32_t speed) : name_(std::move(name)), speed_(speed) {}

    std::string Name() const
    {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void SetName(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        name_ = name;
    }
    int32_t Speed() const { return speed_.load(); }
    void SetSpeed(int32_t speed) { speed_ = speed; }

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::atomic<int32_t> speed_;
};

} // namespace orvex
