/*
 * Reads a trend as per-bucket minimum and maximum per column, plus per-column summaries, by
 * building grouping selects. ReadTrend checks the columns and plans the buckets. For whole-hour
 * plans it first calls ReadKeptHours with the buckets and the per-column spans of minute rows to
 * read. Columns needing the same spans are then read together through ReadMinuteRows, and
 * ReadSummaries adds count, sum and last value. ReadTrendSignals runs one ReadTrend per table and
 * puts the series back in the chosen order. A cancel flag is checked before each statement.
 */
#include "TrendQuery.h"

#include "KeptHours.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "TrendHours.h"
#include "Utils.h"
#include "DateTime.h"

#include <algorithm>
#include <strings.h>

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
    // Groups keep the order in which their span lists first appear, and columns within a group
    // keep request order. A column with no spans gets no minute-row select.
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
    // True when the lookup itself fails or finds the table. The caller therefore falls back to
    // minute rows only when the lookup succeeded and found no such table.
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
    // Spans go out in slices of kMaxSpansPerStatement: 600 spans take three selects of 256, 256
    // and 88.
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
            // Each row is bucket, offset, then a MIN and MAX per selected column. A row of another
            // width, or with a non-integer bucket or offset, is skipped.
            if (row.size() != 2 + 2 * names.size() || !FieldToWhole(row[0], bucket) || !FieldToWhole(row[1], offset))
                continue;
            for (size_t j = 0; j < names.size(); ++j)
                buckets.Add(group.Columns[j], bucket, offset, row[2 + 2 * j], row[3 + 2 * j]);
        }
    }
    return SqlStatus::Ok;
}

SqlStatus ReadSummaries(Database& db, const std::string& table, const BucketPlan& plan, TrendData& data,
                        std::string& error)
{
    std::vector<std::string> columns;
    for (const TrendSeries& series : data.Series)
        columns.push_back(series.Column);
    SqlResult result;
    if (const SqlStatus status = db.Select(SummaryStatement(table, columns, plan.From, plan.To), result);
        status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    // Any result other than one row of three fields per column leaves the summaries at their
    // defaults and still returns Ok.
    if (result.Rows.size() != 1 || result.Rows[0].size() != 3 * columns.size())
        return SqlStatus::Ok;
    const auto& row = result.Rows[0];
    for (size_t i = 0; i < data.Series.size(); ++i) {
        SeriesSummary& summary = data.Series[i].Summary;
        double value = 0;
        // Sum is kept only for a positive count and a numeric sum; otherwise Count is reset to 0
        // so the two agree. Last is read on its own, since it comes from its own subquery.
        if (FieldToWhole(row[3 * i], summary.Count) && summary.Count > 0 && FieldToNumber(row[3 * i + 1], value))
            summary.Sum = value;
        else
            summary.Count = 0;
        if (FieldToNumber(row[3 * i + 2], value))
            summary.Last = value;
    }
    return SqlStatus::Ok;
}

} // namespace

std::string SummaryStatement(const std::string& table, const std::vector<std::string>& columns, long long from,
                             long long to)
{
    // within is shared by the outer query and every column's subquery, so all fields cover the
    // same from..to.
    const std::string within =
        std::string(kMomentColumn) + " BETWEEN " + MomentLiteral(from) + " AND " + MomentLiteral(to);
    std::string sql = "SELECT ";
    // Each column adds three fields, COUNT, SUM and the latest value, so two columns yield six in
    // the order ReadSummaries reads them.
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string column = QuoteName(columns[i]);
        // The latest row with a value: read backwards along the key, stopped at the first one.
        sql += std::string(i == 0 ? "" : ", ") + "COUNT(" + column + "), SUM(" + column + "), (SELECT " + column +
               " FROM " + QuoteName(table) + " WHERE " + within + " AND " + column + " IS NOT NULL ORDER BY " +
               kMomentColumn + " DESC LIMIT 1)";
    }
    return sql + " FROM " + QuoteName(table) + " WHERE " + within;
}

std::string TrendStatement(const std::string& table, const std::vector<std::string>& columns, const BucketPlan& plan,
                           const std::vector<SecondSpan>& spans)
{
    // TIMESTAMPDIFF works on the stored local date-times, so a summer-time change moves no row
    // into another bucket; the WHERE on the key reads only the spans.
    const std::string offset = "TIMESTAMPDIFF(SECOND, " + MomentLiteral(plan.From) + ", " + kMomentColumn + ")";
    // Bucket numbers count from Origin while offsets count from From; when the two coincide, the
    // offset expression is reused. Example: Origin 00:00, From 00:30, 10800-second buckets. A row
    // at 04:15 falls in bucket 15300 DIV 10800 = 1 with offset 13500.
    const std::string sinceOrigin =
        plan.Origin == plan.From ? offset
                                 : "TIMESTAMPDIFF(SECOND, " + MomentLiteral(plan.Origin) + ", " + kMomentColumn + ")";
    // Grouped by position: a column that happened to be named like an alias would win over it.
    std::string sql = "SELECT " + sinceOrigin + " DIV " + std::to_string(plan.BucketSeconds) + ", MIN(" + offset + ")";
    for (const auto& column : columns)
        sql += ", MIN(" + QuoteName(column) + "), MAX(" + QuoteName(column) + ")";
    // An empty span list yields WHERE FALSE, a valid select that returns no rows.
    sql += " FROM " + QuoteName(table) + " WHERE " + (spans.empty() ? "FALSE" : "");
    for (size_t i = 0; i < spans.size(); ++i)
        sql += (i == 0 ? "" : " OR ") + std::string(kMomentColumn) + " BETWEEN " + MomentLiteral(spans[i].First) +
               " AND " + MomentLiteral(spans[i].Last);
    return sql + " GROUP BY 1 ORDER BY 1";
}

SqlStatus ReadTrend(Database& db, const TrendRequest& request, TrendData& data, std::string& error,
                    const std::atomic<bool>* cancelled)
{
    // stopped writes the cancel message into error as it returns true, so each caller can return
    // Failed at once.
    const auto stopped = [cancelled, &error] {
        if (cancelled == nullptr || !cancelled->load())
            return false;
        error = "Отменено";
        return true;
    };
    // data is reset before any statement, so nothing from an earlier read survives into this one.
    data = TrendData{};
    data.Range = request.Range;
    std::vector<std::string> columns;
    if (const SqlStatus status = CheckColumns(db, request.Table, request.Columns, columns, error);
        status != SqlStatus::Ok)
        return status;
    const BucketPlan plan = PlanBuckets(request.Range, request.Buckets);
    data.BucketSeconds = plan.BucketSeconds;
    TrendBuckets buckets(columns.size(), plan.Count);
    // Every column starts out needing minute rows over the whole range. For whole-hour plans these
    // spans and the buckets go to ReadKeptHours.
    std::vector<std::vector<SecondSpan>> minuteSpans(columns.size(), {{plan.From, plan.To}});
    if (plan.WholeHours()) {
        if (stopped())
            return SqlStatus::Failed;
        const SqlStatus status = ReadKeptHours(db, request.Table, columns, plan, buckets, minuteSpans, error);
        // The fallback runs only on Failed and when HourlyTableExists reports the table missing.
        // Buckets and spans are rebuilt because the failed read may already have touched them, and
        // error is cleared.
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
    // Series follow the order of the names CheckColumns returned, each with an empty summary for
    // ReadSummaries to fill.
    for (size_t i = 0; i < columns.size(); ++i)
        data.Series.push_back({columns[i], buckets.Points(i), request.Table, {}});
    // With no columns the summary select is skipped, since SummaryStatement would have no fields.
    // A cancel at this point returns Failed after the series are already in data.
    if (columns.empty() || stopped())
        return columns.empty() ? SqlStatus::Ok : SqlStatus::Failed;
    return ReadSummaries(db, request.Table, plan, data, error);
}

SqlStatus ReadTrendSignals(Database& db, const std::vector<TrendSignal>& chosen, const TimeRange& range, int buckets,
                           TrendData& data, std::string& error, const std::atomic<bool>* cancelled)
{
    data = TrendData{};
    data.Range = range;
    // BucketSeconds matches the plan inside every unit's ReadTrend, since each uses this same
    // range and bucket count.
    data.BucketSeconds = PlanBuckets(range, buckets).BucketSeconds;
    std::vector<TrendSignal> wanted;
    // Duplicate signals are dropped, each keeping its first position.
    for (const TrendSignal& signal : chosen)
        if (std::find(wanted.begin(), wanted.end(), signal) == wanted.end())
            wanted.push_back(signal);
    // One read per unit, in the order the units first appear; every unit's plan is the same.
    std::vector<TrendSeries> read;
    for (size_t i = 0; i < wanted.size(); ++i) {
        // A table already seen at an earlier index was read then with all of its columns, so it is
        // skipped here.
        if (std::any_of(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const TrendSignal& s) { return s.Table == wanted[i].Table; }))
            continue;
        TrendRequest request{wanted[i].Table, {}, range, buckets};
        for (const TrendSignal& signal : wanted)
            if (signal.Table == wanted[i].Table)
                request.Columns.push_back(signal.Column);
        TrendData unit;
        // The first failing unit ends the whole read with its status. data then holds only the
        // range and bucket width.
        if (const SqlStatus status = ReadTrend(db, request, unit, error, cancelled); status != SqlStatus::Ok)
            return status;
        read.insert(read.end(), std::make_move_iterator(unit.Series.begin()),
                    std::make_move_iterator(unit.Series.end()));
    }
    for (const TrendSignal& signal : wanted) {
        // CheckColumns hands back the names as stored: matched without letter case.
        const auto found = std::find_if(read.begin(), read.end(), [&](const TrendSeries& s) {
            return s.Table == signal.Table && strcasecmp(s.Column.c_str(), signal.Column.c_str()) == 0;
        });
        // A signal with no matching series is left out of data.
        if (found != read.end())
            data.Series.push_back(*found);
    }
    return SqlStatus::Ok;
}

SqlStatus ReadServerNow(Database& db, TDateTime& now, std::string& error)
{
    SqlResult result;
    if (const SqlStatus status = db.Select("SELECT NOW()", result); status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    // A missing row, an empty row, a NULL field or unparsable text all end in Failed with a
    // message.
    if (result.Rows.empty() || result.Rows[0].empty() || !result.Rows[0][0] ||
        !ParseSqlDateTime(*result.Rows[0][0], now)) {
        error = "Сервер не сообщил время";
        return SqlStatus::Failed;
    }
    return SqlStatus::Ok;
}

} // namespace orvex
