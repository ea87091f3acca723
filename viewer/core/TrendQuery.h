#pragma once
// Trends without holding every row: the database groups the minute rows of a range into as
// many time buckets as the plot has pixel columns and returns the minimum and maximum of each
// column per bucket, so a year costs as much memory as an hour. Where a bucket spans an hour
// or more, the hours the service keeps in trend_hour are read from there (one row per hour
// instead of sixty) and only the rest of the range from the minute rows.

#include "Database.h"
#include "TimeRange.h"
#include "TrendBuckets.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct TrendPoint {
    // Seconds from the range start to the bucket's first row. Where that row lies in an hour
    // read from trend_hour, which holds no minutes, it is the start of that hour: up to 59
    // minutes early but inside the same bucket, so the point is drawn in its own pixel column.
    long long Offset = 0;
    long long Bucket = 0; // the bucket's number in the plan: a number skipped is a bucket without a value
    double Min = 0;
    double Max = 0;
};

// What the legend tells of a column over the whole range, read from its minute rows: the kept
// hours hold no sums, and the last value lies in a minute.
struct SeriesSummary {
    long long Count = 0;        // rows with a value
    double Sum = 0;             // of those values
    std::optional<double> Last; // the value of the latest row with one
};

struct TrendSeries {
    std::string Column;
    std::vector<TrendPoint> Points; // in time order; buckets without a value are left out
    std::string Table;              // the minute table the column belongs to
    SeriesSummary Summary;
};

// A recorded column of a unit on a chart.
struct TrendSignal {
    std::string Table;
    std::string Column;
    bool operator==(const TrendSignal&) const = default;
};

struct TrendRequest {
    std::string Table;
    std::vector<std::string> Columns; // checked against the table before use
    TimeRange Range;
    int Buckets = 1000; // at most this many points per series
};

struct TrendData {
    TimeRange Range;
    // Seconds per bucket. Buckets of an hour or more are whole hours counted from the start
    // of the range's first hour, so the first one may begin before the range.
    long long BucketSeconds = 1;
    std::vector<TrendSeries> Series; // one per requested column, in request order
};

// The grouping select over the minute rows of checked columns within spans (each both ends
// inclusive): per bucket of plan its number, the seconds from the range start to its first
// row, then the MIN and MAX of each column.
std::string TrendStatement(const std::string& table, const std::vector<std::string>& columns, const BucketPlan& plan,
                           const std::vector<SecondSpan>& spans);

// The select of each column's count and sum of values within from..to (both inclusive) and,
// per column, the value of the latest row within them that has one.
std::string SummaryStatement(const std::string& table, const std::vector<std::string>& columns, long long from,
                             long long to);

// Reads the trend of request. Failed with error for an unknown table or column or a refused
// statement; ConnectionLost when the server went away. A set cancelled stops it before its next
// statement: Failed with "Отменено".
SqlStatus ReadTrend(Database& db, const TrendRequest& request, TrendData& data, std::string& error,
                    const std::atomic<bool>* cancelled = nullptr);

// Reads the trend of the chosen signals of several units over one range: one ReadTrend per table, the
// series in the order chosen (each signal once).
SqlStatus ReadTrendSignals(Database& db, const std::vector<TrendSignal>& chosen, const TimeRange& range, int buckets,
                           TrendData& data, std::string& error, const std::atomic<bool>* cancelled = nullptr);

// The server's clock: the rows carry the service PC's time, so "the last hour" is counted from
// the database's NOW(), not from the viewer PC's.
SqlStatus ReadServerNow(Database& db, TDateTime& now, std::string& error);

} // namespace orvex
