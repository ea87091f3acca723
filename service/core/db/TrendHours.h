#pragma once
// The hourly ranges of the minute tables: per table, column and hour the lowest and highest
// value of the hour's minute rows, in table trend_hour. A trend over months reads these rows
// instead of every minute.

#include "DateTime.h"

#include <string>
#include <vector>

namespace orvex {

constexpr const char* kTrendHourTable = "trend_hour";

// Writes the rows of table's hours from the hour of from through the hour of to into
// trend_hour, replacing the ones there: per hour with minute rows one row per column (NULLs when
// the hour has no value of it); hours without minute rows get none. columns must not be empty;
// table and columns must be names that ReadTableColumns gave (they go into the statement
// backquoted, unchecked).
std::string TrendHoursStatement(const std::string& table, const std::vector<std::string>& columns, TDateTime from,
                                TDateTime to);

} // namespace orvex
