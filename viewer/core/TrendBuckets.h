#pragma once
// The time buckets of a trend and what is gathered per column and bucket while the trend is
// read from more than one source (the hourly ranges and the minute rows).

#include "SqlValue.h"
#include "TimeRange.h"

#include <string>
#include <vector>

namespace orvex {

// A stretch of moments in whole seconds (MomentSeconds), both ends inclusive.
struct SecondSpan {
    long long First = 0;
    long long Last = 0;
    bool operator==(const SecondSpan&) const = default;
};

// How a range is cut into buckets, in whole seconds.
struct BucketPlan {
    long long From = 0; // the range's ends
    long long To = 0;
    long long Origin = 0; // where bucket 0 begins: From, or the start of its hour
    long long BucketSeconds = 1;
    long long Count = 0; // buckets from Origin through To

    // Buckets of whole hours counted from the start of From's hour.
    bool WholeHours() const { return BucketSeconds >= kSecondsPerHour; }
};

// The moment seconds (MomentSeconds) as a quoted date-time for a statement.
std::string MomentLiteral(long long seconds);

// The buckets of range for at most buckets pixel columns. Where a bucket would span an hour or
// more it becomes a whole number of hours aligned to hour starts; shorter buckets count from the
// range start.
BucketPlan PlanBuckets(const TimeRange& range, int buckets);

struct TrendPoint;

// Per column and bucket of a plan: the offset of the first row seen and the lowest and highest
// value seen. Owned by one thread.
class TrendBuckets {
public:
    TrendBuckets(size_t columns, long long count);

    // Adds to column's bucket what a source holds: rows from offset on (seconds from the range
    // start) with values low..high (NULL: rows without a value). Buckets outside the plan are ignored.
    void Add(size_t column, long long bucket, long long offset, const SqlVariant& low, const SqlVariant& high);

    // column's points in bucket order; buckets without a value are left out.
    std::vector<TrendPoint> Points(size_t column) const;

private:
    struct Bucket {
        bool Seen = false;
        bool Valued = false;
        long long Offset = 0;
        double Low = 0;
        double High = 0;
    };

    long long count_;
    std::vector<Bucket> buckets_; // column after column
};

} // namespace orvex
