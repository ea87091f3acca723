#pragma once
// Rebuilding the hourly ranges (trend_hour) of a period from the minute rows, for tables
// changed by hand (a restored backup, corrected rows, a clock set back): the service writes an
// hour's range once and never looks at it again.

#include "Database.h"
#include "TimeRange.h"

#include <string>

namespace orvex {

// Replaces table's rows of trend_hour for the hours from the hour of range.From through the hour
// of range.To by the ranges of the minute rows now there, in one transaction; hours without
// minute rows lose their row. Hours not yet ended by the server's clock are left to the service.
// hours: the hours that have a range afterwards. Failed with error for a table that is no minute
// table or an account that may not write trend_hour (the viewer's SELECT-only one).
SqlStatus RebuildTrendHours(Database& db, const std::string& table, const TimeRange& range, long long& hours,
                            std::string& error);

} // namespace orvex
