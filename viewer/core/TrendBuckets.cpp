/*
 * Plans how a range is cut into buckets and gathers each column's lowest and highest value per
 * bucket. PlanBuckets turns the range into whole seconds and picks the bucket width, origin and
 * count. TrendBuckets holds a grid sized by that count, one slice per column. Each source fills
 * the grid through Add, and Points reads it back.
 */
#include "TrendBuckets.h"

#include "SqlFields.h"
#include "TrendQuery.h"
#include "Utils.h"

#include <algorithm>

namespace orvex {

namespace {

long long HourStart(long long seconds)
{
    // Rounds down to the hour: 7265 gives 7200.
    return seconds - seconds % kSecondsPerHour;
}

long long CeilDivide(long long value, long long divisor)
{
    // Rounds up for positive operands: 10 over 3 gives 4.
    return (value + divisor - 1) / divisor;
}

} // namespace

std::string MomentLiteral(long long seconds)
{
    return SqlQuote(MomentText(SecondsMoment(seconds)));
}

BucketPlan PlanBuckets(const TimeRange& range, int buckets)
{
    BucketPlan plan;
    plan.From = MomentSeconds(range.From);
    plan.To = MomentSeconds(range.To);
    plan.Origin = plan.From;
    const long long seconds = plan.To - plan.From + 1; // both ends inclusive
    // max(buckets, 1) keeps a zero or negative bucket count from dividing by zero. Example: From 0
    // and To 3600 span 3601 seconds; with 1000 buckets each bucket spans 4 seconds, and Count is
    // 3600 / 4 + 1 = 901.
    plan.BucketSeconds = std::max<long long>(1, CeilDivide(seconds, std::max(buckets, 1)));
    if (plan.WholeHours()) {
        // Whole hours so that every bucket is made of hours that trend_hour may keep; as many
        // hours per bucket as keep the touched hours within the buckets asked for.
        plan.Origin = HourStart(plan.From);
        const long long hours = (HourStart(plan.To) - plan.Origin) / kSecondsPerHour + 1;
        // Example: From at 00:30, To ten days later, 100 buckets. The 8641 seconds per bucket
        // exceed an hour, so Origin moves to 00:00. That touches 241 hours, giving 3 hours (10800
        // s) per bucket, and Count is 865800 / 10800 + 1 = 81.
        plan.BucketSeconds = CeilDivide(hours, std::max(buckets, 1)) * kSecondsPerHour;
    }
    // Count is 0 when To lies before Origin, which leaves an empty grid.
    plan.Count = plan.To >= plan.Origin ? (plan.To - plan.Origin) / plan.BucketSeconds + 1 : 0;
    return plan;
}

TrendBuckets::TrendBuckets(size_t columns, long long count)
    : count_(count),
      buckets_(columns * static_cast<size_t>(count))
{
}

void TrendBuckets::Add(size_t column, long long bucket, long long offset, const SqlVariant& low, const SqlVariant& high)
{
    // Buckets and columns outside the grid are dropped instead of written.
    if (bucket < 0 || bucket >= count_ || (column + 1) * static_cast<size_t>(count_) > buckets_.size())
        return;
    Bucket& b = buckets_[column * static_cast<size_t>(count_) + static_cast<size_t>(bucket)];
    // Offset merges before the values are checked. So a source whose rows hold no value still
    // moves the bucket's first row earlier.
    b.Offset = b.Seen ? std::min(b.Offset, offset) : offset;
    b.Seen = true;
    double lowValue = 0;
    double highValue = 0;
    // Low and High merge only when both bounds read as numbers. A NULL pair leaves Valued as it
    // was.
    if (!FieldToNumber(low, lowValue) || !FieldToNumber(high, highValue))
        return;
    b.Low = b.Valued ? std::min(b.Low, lowValue) : lowValue;
    b.High = b.Valued ? std::max(b.High, highValue) : highValue;
    b.Valued = true;
}

std::vector<TrendPoint> TrendBuckets::Points(size_t column) const
{
    std::vector<TrendPoint> points;
    if ((column + 1) * static_cast<size_t>(count_) > buckets_.size())
        return points;
    const auto first = buckets_.begin() + static_cast<std::ptrdiff_t>(column * static_cast<size_t>(count_));
    for (auto b = first; b != first + count_; ++b)
        if (b->Valued)
            points.push_back({b->Offset, b - first, b->Low, b->High});
    return points;
}

} // namespace orvex
