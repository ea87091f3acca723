#include "TrendQuery.h"

#include "SqlFields.h"
#include "RecordTables.h"
#include "Utils.h"

#include <algorithm>

namespace orvex {


long long BucketSeconds(const TimeRange& range, int buckets)
{
    const long long seconds = RangeSeconds(range) + 1;  // both ends inclusive
    const long long count = std::max(buckets, 1);
    return std::max<long long>(1, (seconds + count - 1) / count);
}

std::string TrendStatement(const std::string& table, const std::vector<std::string>& columns,
                           const TimeRange& range, long long bucketSeconds)
{
    // TIMESTAMPDIFF works on the stored local date-times, so a summer-time change moves no row
    // into another bucket; the WHERE on the key reads only the range.
    const std::string from = SqlQuote(MomentText(range.From));
    const std::string offset = "TIMESTAMPDIFF(SECOND, " + from + ", " + kMomentColumn + ")";
    // Grouped by position: a column that happened to be named like an alias would win over it.
    std::string sql = "SELECT " + offset + " DIV " + std::to_string(bucketSeconds) + ", MIN(" + offset + ")";
    for (const auto& column : columns)
        sql += ", MIN(" + QuoteName(column) + "), MAX(" + QuoteName(column) + ")";
    sql += " FROM " + QuoteName(table) + " WHERE " + kMomentColumn + " BETWEEN " + from + " AND " +
           SqlQuote(MomentText(range.To)) + " GROUP BY 1 ORDER BY 1";
    return sql;
}

SqlStatus ReadTrend(Database& db, const TrendRequest& request, TrendData& data, std::string& error)
{
    data = TrendData{};
    data.Range = request.Range;
    std::vector<std::string> columns;
    if (const SqlStatus status = CheckColumns(db, request.Table, request.Columns, columns, error);
        status != SqlStatus::Ok)
        return status;
    data.BucketSeconds = BucketSeconds(request.Range, request.Buckets);
    SqlResult result;
    const SqlStatus status = db.Select(TrendStatement(request.Table, columns, request.Range, data.BucketSeconds), result);
    if (status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    for (const auto& column : columns)
        data.Series.push_back({column, {}});
    for (auto& series : data.Series)
        series.Points.reserve(result.Rows.size());
    for (const auto& row : result.Rows) {
        TrendPoint point;
        if (row.size() != 2 + 2 * columns.size() || !FieldToWhole(row[1], point.Offset))
            continue;
        for (size_t i = 0; i < columns.size(); ++i)
            if (FieldToNumber(row[2 + 2 * i], point.Min) && FieldToNumber(row[3 + 2 * i], point.Max))
                data.Series[i].Points.push_back(point);
    }
    return SqlStatus::Ok;
}

} // namespace orvex
