#pragma once
// Rebuilding the hourly ranges (trend_hour) of a period from the minute rows, for tables
// changed by hand (a restored backup, corrected rows, a clock set back): the service writes an
// hour's range once and never looks at it again.

#include "Database.h"
#include "TimeRange.h"

#include <string>
#include <vector>

namespace orvex {

// Replaces table's rows of trend_hour for the hours from the hour of range.From through the hour
// of range.To by the ranges of the minute rows now there, in one transaction; hours without
// minute rows lose their row. Hours not yet ended by the server's clock are left to the service.
// hours: the hours that have a range afterwards. Failed with error for a table that is no minute
// table or an account that may not write trend_hour (the viewer's SELECT-only one).
SqlStatus RebuildTrendHours(Database& db, const std::string& table, const TimeRange& range, long long& hours,
                            std::string& error);

// Rebuilds the hourly ranges of tables in turn over range, stopping at the first that fails.
// report says what was rebuilt (each table with its hours that have a range now) or, on a
// failure, for which table not and why (with the tables done before it).
SqlStatus RebuildHoursOfTables(Database& db, const std::vector<std::string>& tables, const TimeRange& range,
                               std::string& report);

} // namespace orvex
