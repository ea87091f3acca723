#include "GuardLog.h"

#include "DateTime.h"
#include "DayLog.h"

namespace orvex {

std::string GuardLogLine(TDateTime now, const std::string& text)
{
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + " -> " + text;
}

void DayGuardLog::WriteGuardLog(const std::string& text)
{
    const TDateTime now = clock_.Now();
    // The day file follows the same moment as the line's time stamp.
    (void)WriteLogFile(GuardLogLine(now, text), "GUARDLOG", clock_);
}

} // namespace orvex
