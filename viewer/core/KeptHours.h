#pragma once
// The part of a long trend that the service keeps per hour in trend_hour: the complete hours
// of the range that have a row there for the column. Everything else of the range (the
// partial hours at its ends, the current hour, hours the service has not caught up on, hours
// without minute rows) stays to be read from the minute rows.

#include "Database.h"
#include "TrendBuckets.h"

#include <string>
#include <vector>

namespace orvex {

// The select of the kept hours of columns in plan's complete hours, per column (its position
// in columns, from 1), bucket and run of consecutive kept hours: column, bucket, first and last
// hour of the run (hours from plan.Origin), lowest and highest value. Empty when the range
// holds no complete hour. Names must be checked ones (CheckColumns).
std::string KeptHoursStatement(const std::string& table, const std::vector<std::string>& columns,
                               const BucketPlan& plan);

// Adds the kept hours of columns to buckets and leaves in minuteSpans[i] the stretches of the
// range column i still has to be read from the minute rows, in time order. plan must have whole
// hour buckets. Failed or ConnectionLost with error when the select fails.
SqlStatus ReadKeptHours(Database& db, const std::string& table, const std::vector<std::string>& columns,
                        const BucketPlan& plan, TrendBuckets& buckets,
                        std::vector<std::vector<SecondSpan>>& minuteSpans, std::string& error);

} // namespace orvex
