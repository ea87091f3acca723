#pragma once
// The core's local day counts as Qt date-times and chart axis values.

#include "Clock.h"

#include <QDateTime>

namespace orvex {

QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDateTime(const QDateTime& value);
// value without its seconds: time fields show hh:mm and must mean exactly that.
QDateTime WholeMinute(const QDateTime& value);

} // namespace orvex
