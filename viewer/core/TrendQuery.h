#pragma once
// Trends without holding every row: the database groups the minute rows of a range into as
// many time buckets as the plot has pixel columns and returns the minimum and maximum of each
// column per bucket, so a year costs as much memory as an hour.

#include "Database.h"
#include "TimeRange.h"

#include <string>
#include <vector>

namespace orvex {

struct TrendPoint {
    long long Offset = 0;  // seconds from the range start to the bucket's first row
    double Min = 0;
    double Max = 0;
};

struct TrendSeries {
    std::string Column;
    std::vector<TrendPoint> Points;  // in time order; buckets without a value are left out
};

struct TrendRequest {
    std::string Table;
    std::vector<std::string> Columns;  // checked against the table before use
    TimeRange Range;
    int Buckets = 1000;  // at most this many points per series
};

struct TrendData {
    TimeRange Range;
    long long BucketSeconds = 1;
    std::vector<TrendSeries> Series;  // one per requested column, in request order
};

// Seconds per bucket so that range fits into buckets (at least 1).
long long BucketSeconds(const TimeRange& range, int buckets);

// The grouping select for checked columns.
std::string TrendStatement(const std::string& table, const std::vector<std::string>& columns,
                           const TimeRange& range, long long bucketSeconds);

// Reads the trend of request. Failed with error for an unknown table or column or a refused
// statement; ConnectionLost when the server went away.
SqlStatus ReadTrend(Database& db, const TrendRequest& request, TrendData& data, std::string& error);

} // namespace orvex
