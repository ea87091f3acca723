#pragma once
// The control program's day log, folder "GUARDLOG"; tests put a recording log in its place.

#include "Clock.h"

#include <string>

namespace orvex {

class GuardLog {
public:
    virtual ~GuardLog() = default;
    // Appends "yyyy-mm-dd hh:nn:ss -> text". A line that cannot be written is lost.
    virtual void WriteGuardLog(const std::string& text) = 0;
};

// "yyyy-mm-dd hh:nn:ss -> text" for the moment now.
std::string GuardLogLine(TDateTime now, const std::string& text);

// Writes through the shared day-log writer into <program folder>/GUARDLOG/yyyy_mm_dd.log.
class DayGuardLog final : public GuardLog {
public:
    explicit DayGuardLog(const Clock& clock = DefaultClock()) : clock_(clock) {}
    void WriteGuardLog(const std::string& text) override;

private:
    const Clock& clock_;
};

} // namespace orvex
