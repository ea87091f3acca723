#pragma once
// A server that cannot take writes now (read-only, full, denied, locks, a cluster node not
// ready): when the refusal began, its error, and the growing pause between tries, so that a
// refusing server is asked again calmly and reported once when it starts and once when it ends.
// Main thread.

#include "Clock.h"

#include <cstdint>
#include <string>

namespace orvex {

class WriteRefusal {
public:
    static constexpr int64_t kFirstPauseMs = 1000;
    static constexpr int64_t kMaxPauseMs = 60000;

    // The server refused a write at nowMs (tick) and moment (clock): a refusal begins (true: the
    // caller reports it), or the one under way counts a retry and doubles its pause.
    bool Refused(unsigned code, const std::string& error, TDateTime moment, int64_t nowMs);
    // A write went through: the refusal under way ends; true then (Retries tells how many tries
    // it took).
    bool Accepted();

    bool Active() const { return active_; }
    // No refusal, or its pause has passed: a write may be tried.
    bool Due(int64_t nowMs) const { return !active_ || nowMs >= nextTryMs_; }
    unsigned Code() const { return code_; }
    const std::string& Error() const { return error_; }
    TDateTime Since() const { return since_; }
    // Tries since the first refused one (the one that went through included, once it ended).
    int64_t Retries() const { return retries_; }
    int64_t PauseMs() const { return pauseMs_; }

private:
    bool active_ = false;
    unsigned code_ = 0;
    std::string error_;
    TDateTime since_ = 0;
    int64_t retries_ = 0;
    int64_t pauseMs_ = 0;
    int64_t nextTryMs_ = 0;
};

} // namespace orvex
