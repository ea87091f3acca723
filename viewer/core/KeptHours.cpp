#include "KeptHours.h"

#include "RecordTables.h"
#include "SqlFields.h"
#include "TrendHours.h"
#include "Utils.h"

#include <algorithm>

namespace orvex {

namespace {

constexpr size_t kKeptFields = 6;

// Start of the first and of the last hour lying wholly within plan's range.
long long FirstWholeHour(const BucketPlan& plan)
{
    return plan.Origin == plan.From ? plan.Origin : plan.Origin + kSecondsPerHour;
}

long long LastWholeHour(const BucketPlan& plan)
{
    const long long end = plan.To + 1;
    return end - end % kSecondsPerHour - kSecondsPerHour;
}

} // namespace

std::string KeptHoursStatement(const std::string& table, const std::vector<std::string>& columns,
                               const BucketPlan& plan)
{
    const long long first = FirstWholeHour(plan);
    const long long last = LastWholeHour(plan);
    if (first > last || columns.empty() || !plan.WholeHours())
        return {};
    std::string names;
    for (const auto& column : columns)
        names += (names.empty() ? "" : ", ") + SqlQuote(column);
    const std::string hour = "TIMESTAMPDIFF(HOUR, " + MomentLiteral(plan.Origin) + ", HourMoment)";
    const std::string hoursPerBucket = std::to_string(plan.BucketSeconds / kSecondsPerHour);
    // Along a run of consecutive kept hours the hour number minus the row number stays the
    // same, so the runs come out grouped without a row per hour leaving the server.
    return "SELECT c, h DIV " + hoursPerBucket + ", MIN(h), MAX(h), MIN(LowValue), MAX(HighValue) FROM (" +
           "SELECT FIELD(ColumnName, " + names + ") c, " + hour + " h, " + hour +
           " - ROW_NUMBER() OVER (PARTITION BY ColumnName ORDER BY HourMoment) run, LowValue, HighValue FROM " +
           kTrendHourTable + " WHERE TableName = " + SqlQuote(table) + " AND ColumnName IN (" + names +
           ") AND HourMoment BETWEEN " + MomentLiteral(first) + " AND " + MomentLiteral(last) +
           ") k GROUP BY 1, 2, run ORDER BY 1, 3";
}

// A kept row is shown as it is: minute rows that arrive after the service wrote their hour show
// once it writes the hour again. Telling a stale row apart would cost the scan this table saves.
SqlStatus ReadKeptHours(Database& db, const std::string& table, const std::vector<std::string>& columns,
                        const BucketPlan& plan, TrendBuckets& buckets,
                        std::vector<std::vector<SecondSpan>>& minuteSpans, std::string& error)
{
    minuteSpans.assign(columns.size(), {});
    std::vector<long long> readUpTo(columns.size(), plan.From); // per column: where the minute rows go on
    const std::string sql = KeptHoursStatement(table, columns, plan);
    SqlResult result;
    if (!sql.empty()) {
        if (const SqlStatus status = db.Select(sql, result); status != SqlStatus::Ok) {
            error = db.LastError();
            return status;
        }
    }
    for (const auto& row : result.Rows) {
        long long column = 0, bucket = 0, firstHour = 0, lastHour = 0;
        if (row.size() != kKeptFields || !FieldToWhole(row[0], column) || column < 1 ||
            column > static_cast<long long>(columns.size()) || !FieldToWhole(row[1], bucket) ||
            !FieldToWhole(row[2], firstHour) || !FieldToWhole(row[3], lastHour))
            continue;
        const auto i = static_cast<size_t>(column - 1);
        const long long start = plan.Origin + firstHour * kSecondsPerHour;
        // The row holds no minute: the hour's start stands for its first row.
        buckets.Add(i, bucket, start - plan.From, row[4], row[5]);
        if (start > readUpTo[i])
            minuteSpans[i].push_back({readUpTo[i], start - 1});
        readUpTo[i] = std::max(readUpTo[i], plan.Origin + (lastHour + 1) * kSecondsPerHour);
    }
    for (size_t i = 0; i < columns.size(); ++i)
        if (readUpTo[i] <= plan.To)
            minuteSpans[i].push_back({readUpTo[i], plan.To});
    return SqlStatus::Ok;
}

} // namespace orvex
