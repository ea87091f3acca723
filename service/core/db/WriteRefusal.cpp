/*
 * Tracks one write refusal at a time. Its first Refused starts it with a 1 s pause, each later
 * Refused doubles the pause, and Accepted ends it.
 */
#include "WriteRefusal.h"

#include <algorithm>

namespace orvex {

bool WriteRefusal::Refused(unsigned code, const std::string& error, TDateTime moment, int64_t nowMs)
{
    const bool starts = !active_;
    if (starts) {
        active_ = true;
        since_ = moment;
        retries_ = 0;
        pauseMs_ = kFirstPauseMs;
    } else {
        ++retries_;
        // The pauses run 1000, 2000, 4000 … 32000 ms, then stay at 60000.
        pauseMs_ = std::min(pauseMs_ * 2, kMaxPauseMs);
    }
    code_ = code;
    error_ = error;
    nextTryMs_ = nowMs + pauseMs_;
    return starts;
}

bool WriteRefusal::Accepted()
{
    if (!active_)
        return false;
    active_ = false;
    ++retries_; // the try that went through
    return true;
}

} // namespace orvex
