#include "TrendQuery.h"

#include "KeptHours.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "TrendHours.h"
#include "Utils.h"
#include "DateTime.h"

#include <algorithm>

namespace orvex {

namespace {

// Stretches per select: the server reads each as a range of the key. Bounds the statement
// where the minute rows of a year have a gap every night.
constexpr size_t kMaxSpansPerStatement = 256;

// Columns that need the same stretches of minute rows, read by one select.
struct ColumnGroup {
    std::vector<SecondSpan> Spans;
    std::vector<size_t> Columns; // positions in the request
};

std::vector<ColumnGroup> GroupBySpans(const std::vector<std::vector<SecondSpan>>& minuteSpans)
{
    std::vector<ColumnGroup> groups;
    for (size_t i = 0; i < minuteSpans.size(); ++i) {
        if (minuteSpans[i].empty())
            continue;
        auto same =
            std::find_if(groups.begin(), groups.end(), [&](const ColumnGroup& g) { return g.Spans == minuteSpans[i]; });
        if (same == groups.end())
            same = groups.insert(groups.end(), ColumnGroup{minuteSpans[i], {}});
        same->Columns.push_back(i);
    }
    return groups;
}

// Asked only after the kept hours' select failed, so that the usual read costs nothing more.
bool HourlyTableExists(Database& db)
{
    SqlResult result;
    return db.Select(std::string("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                                 "TABLE_NAME = ") +
                         SqlQuote(kTrendHourTable),
                     result) != SqlStatus::Ok ||
           !result.Rows.empty();
}

SqlStatus ReadMinuteRows(Database& db, const std::string& table, const std::vector<std::string>& columns,
                         const BucketPlan& plan, const ColumnGroup& group, TrendBuckets& buckets, std::string& error)
{
    std::vector<std::string> names;
    for (const size_t i : group.Columns)
        names.push_back(columns[i]);
    for (size_t first = 0; first < group.Spans.size(); first += kMaxSpansPerStatement) {
        const auto begin = group.Spans.begin() + static_cast<std::ptrdiff_t>(first);
        const std::vector<SecondSpan> part(
            begin, begin + static_cast<std::ptrdiff_t>(std::min(kMaxSpansPerStatement, group.Spans.size() - first)));
        SqlResult result;
        if (const SqlStatus status = db.Select(TrendStatement(table, names, plan, part), result);
            status != SqlStatus::Ok) {
            error = db.LastError();
            return status;
        }
        for (const auto& row : result.Rows) {
            long long bucket = 0;
            long long offset = 0;
            if (row.size() != 2 + 2 * names.size() || !FieldToWhole(row[0], bucket) || !FieldToWhole(row[1], offset))
                continue;
            for (size_t j = 0; j < names.size(); ++j)
                buckets.Add(group.Columns[j], bucket, offset, row[2 + 2 * j], row[3 + 2 * j]);
        }
    }
    return SqlStatus::Ok;
}

} // namespace

std::string TrendStatement(const std::string& table, const std::vector<std::string>& columns, const BucketPlan& plan,
                           const std::vector<SecondSpan>& spans)
{
    // TIMESTAMPDIFF works on the stored local date-times, so a summer-time change moves no row
    // into another bucket; the WHERE on the key reads only the spans.
    const std::string offset = "TIMESTAMPDIFF(SECOND, " + MomentLiteral(plan.From) + ", " + kMomentColumn + ")";
    const std::string sinceOrigin =
        plan.Origin == plan.From ? offset
                                 : "TIMESTAMPDIFF(SECOND, " + MomentLiteral(plan.Origin) + ", " + kMomentColumn + ")";
    // Grouped by position: a column that happened to be named like an alias would win over it.
    std::string sql = "SELECT " + sinceOrigin + " DIV " + std::to_string(plan.BucketSeconds) + ", MIN(" + offset + ")";
    for (const auto& column : columns)
        sql += ", MIN(" + QuoteName(column) + "), MAX(" + QuoteName(column) + ")";
    sql += " FROM " + QuoteName(table) + " WHERE " + (spans.empty() ? "FALSE" : "");
    for (size_t i = 0; i < spans.size(); ++i)
        sql += (i == 0 ? "" : " OR ") + std::string(kMomentColumn) + " BETWEEN " + MomentLiteral(spans[i].First) +
               " AND " + MomentLiteral(spans[i].Last);
    return sql + " GROUP BY 1 ORDER BY 1";
}

SqlStatus ReadTrend(Database& db, const TrendRequest& request, TrendData& data, std::string& error,
                    const std::atomic<bool>* cancelled)
{
    const auto stopped = [cancelled, &error] {
        if (cancelled == nullptr || !cancelled->load())
            return false;
        error = "Отменено";
        return true;
    };
    data = TrendData{};
    data.Range = request.Range;
    std::vector<std::string> columns;
    if (const SqlStatus status = CheckColumns(db, request.Table, request.Columns, columns, error);
        status != SqlStatus::Ok)
        return status;
    const BucketPlan plan = PlanBuckets(request.Range, request.Buckets);
    data.BucketSeconds = plan.BucketSeconds;
    TrendBuckets buckets(columns.size(), plan.Count);
    std::vector<std::vector<SecondSpan>> minuteSpans(columns.size(), {{plan.From, plan.To}});
    if (plan.WholeHours()) {
        if (stopped())
            return SqlStatus::Failed;
        const SqlStatus status = ReadKeptHours(db, request.Table, columns, plan, buckets, minuteSpans, error);
        if (status == SqlStatus::Failed && !HourlyTableExists(db)) {
            // A database from before the hourly ranges: slower, but the same picture.
            buckets = TrendBuckets(columns.size(), plan.Count);
            minuteSpans.assign(columns.size(), {{plan.From, plan.To}});
            error.clear();
        } else if (status != SqlStatus::Ok) {
            return status;
        }
    }
    for (const ColumnGroup& group : GroupBySpans(minuteSpans)) {
        if (stopped())
            return SqlStatus::Failed;
        if (const SqlStatus status = ReadMinuteRows(db, request.Table, columns, plan, group, buckets, error);
            status != SqlStatus::Ok)
            return status;
    }
    if (stopped())
        return SqlStatus::Failed;
    for (size_t i = 0; i < columns.size(); ++i)
        data.Series.push_back({columns[i], buckets.Points(i)});
    return SqlStatus::Ok;
}

SqlStatus ReadServerNow(Database& db, TDateTime& now, std::string& error)
{
    SqlResult result;
    if (const SqlStatus status = db.Select("SELECT NOW()", result); status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    if (result.Rows.empty() || result.Rows[0].empty() || !result.Rows[0][0] ||
        !ParseSqlDateTime(*result.Rows[0][0], now)) {
        error = "Сервер не сообщил время";
        return SqlStatus::Failed;
    }
    return SqlStatus::Ok;
}

} // namespace orvex
