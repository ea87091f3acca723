#pragma once
// The hourly ranges of the minute tables: per table, column and hour the lowest and highest
// value of the hour's minute rows, in table trend_hour. A trend over months reads these rows
// instead of every minute.

#include "DateTime.h"

#include <string>
#include <vector>

namespace orvex {

constexpr const char* kTrendHourTable = "trend_hour";

// Writes the rows of table's hour (the hour moment lies in) into trend_hour, replacing the ones
// there: one per column, NULLs when the hour has no value of it. table and columns must be
// names that ReadTableColumns gave (they go into the statement backquoted, unchecked).
std::string TrendHourStatement(const std::string& table, const std::vector<std::string>& columns,
                               TDateTime moment);

} // namespace orvex
