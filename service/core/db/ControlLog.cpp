#include "ControlLog.h"

#include "DateTime.h"
#include "Utils.h"

#include <cmath>

namespace orvex {

namespace {

// A day count rounded to a thousandth of a day (86.4 s), halves to the even neighbour.
double RoundToThousandth(TDateTime value)
{
    return std::nearbyint(value * 1000.0); // default rounding mode: to nearest, ties to even
}

} // namespace

void ControlLog::Reset(TDateTime now)
{
    std::lock_guard lock(mutex_);
    lastLogMoment_ = now;
    lastLogNpp_ = 0;
}

int32_t ControlLog::NextNpp(TDateTime now)
{
    int32_t npp = DecodeDateTime(now).MilliSecond;
    std::lock_guard lock(mutex_);
    if (RoundToThousandth(now) == RoundToThousandth(lastLogMoment_) && npp == lastLogNpp_)
        ++npp;
    lastLogNpp_ = npp;
    lastLogMoment_ = now;
    return npp;
}

std::string ControlLog::BuildStatement(TDateTime now, int32_t npp, const std::string& messageText,
                                       const std::string& messageKind, int32_t section, const std::string& objectName)
{
    return "insert into control_log\r\n(RecMoment, NPP, MessageText, MessageKind, Section, ObjectName)\r\nVALUES('" +
           FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + "', " + SqlFloat(npp) + ", " + SqlQuote(messageText) + ", " +
           SqlQuote(messageKind) + ", " + SqlFloat(section) + ", " + SqlQuote(objectName) + ")";
}

} // namespace orvex
