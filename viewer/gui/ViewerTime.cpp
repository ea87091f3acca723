/*
 * Converts the core's TDateTime to and from QDateTime field by field through DecodeDateTime and
 * EncodeDateTime, keeping milliseconds both ways, and cuts a QDateTime down to its whole minute.
 */
#include "ViewerTime.h"

#include "DateTime.h"

namespace orvex {

QDateTime ToQDateTime(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.MilliSecond));
}

TDateTime FromQDateTime(const QDateTime& value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime WholeMinute(const QDateTime& value)
{
    return QDateTime(value.date(), QTime(value.time().hour(), value.time().minute()));
}

} // namespace orvex
