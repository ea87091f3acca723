/*
 * Rebuilds a minute table's hourly ranges in the hour table over a period. RebuildTrendHours
 * checks that the table belongs to a unit, reads its columns and the server's clock, and clips the
 * period to whole hours that have already ended. It then deletes and rewrites those hours in one
 * transaction and counts the hours that have a range afterwards. RebuildHoursOfTables runs it for
 * each table in turn and builds the user's report.
 */
#include "HourRebuild.h"

#include "RecordTables.h"
#include "TrendBuckets.h"
#include "TrendHours.h"
#include "TrendQuery.h"
#include "Utils.h"

#include <algorithm>

namespace orvex {

namespace {

long long HourStart(long long seconds)
{
    // Floors to the start of the hour: 7325 s gives 7325 - 7325 % 3600 = 7200.
    return seconds - seconds % kSecondsPerHour;
}

SqlStatus Failed(Database& db, std::string& error)
{
    error = db.LastError();
    // 1142: a table's command denied; 1044: the database denied to the account.
    if (db.LastErrorCode() == 1142 || db.LastErrorCode() == 1044)
        error = std::string("учетной записи не разрешена запись в ") + kTrendHourTable +
                " (нужны INSERT и DELETE, как у учетной записи службы): " + error;
    // Checking the connection after the failure tells a refused statement (Failed) apart from a
    // dropped link (ConnectionLost).
    return db.Connected() ? SqlStatus::Failed : SqlStatus::ConnectionLost;
}

} // namespace

SqlStatus RebuildTrendHours(Database& db, const std::string& table, const TimeRange& range, long long& hours,
                            std::string& error)
{
    hours = 0;
    const auto& units = RecordUnits();
    // Only tables listed as record units have the minute rows that hour ranges are built from.
    if (std::none_of(units.begin(), units.end(), [&](const RecordUnit& u) { return u.Table == table; })) {
        error = "Часовые диапазоны ведутся только для таблиц пультов, не для " + table;
        return SqlStatus::Failed;
    }
    std::vector<std::string> columns;
    if (const SqlStatus status = CheckColumns(db, table, {}, columns, error); status != SqlStatus::Ok)
        return status;
    TDateTime now = 0;
    if (const SqlStatus status = ReadServerNow(db, now, error); status != SqlStatus::Ok)
        return status;
    const long long first = HourStart(MomentSeconds(range.From));
    // The hour running now is the service's to write once it has ended.
    const long long last =
        std::min(HourStart(MomentSeconds(range.To)), HourStart(MomentSeconds(now)) - kSecondsPerHour);
    // A period lying wholly in the running hour, or one with no columns, leaves the hour table
    // untouched, with hours at 0.
    if (last < first || columns.empty())
        return SqlStatus::Ok;
    // The same FROM and WHERE tail serves the DELETE and the later count, so both cover exactly
    // the rebuilt hours.
    const std::string hoursOfTable = std::string(" FROM ") + kTrendHourTable + " WHERE TableName = " + SqlQuote(table) +
                                     " AND HourMoment BETWEEN " + MomentLiteral(first) + " AND " + MomentLiteral(last);
    if (db.Execute("START TRANSACTION") != SqlStatus::Ok)
        return Failed(db, error);
    // The DELETE comes first so that hours which lost all their minute rows also lose their range;
    // the insert then writes the rest anew.
    if (db.Execute("DELETE" + hoursOfTable) != SqlStatus::Ok ||
        db.Execute(TrendHoursStatement(table, columns, SecondsMoment(first), SecondsMoment(last))) != SqlStatus::Ok) {
        const SqlStatus status = Failed(db, error);
        // ROLLBACK is sent only over a live connection; status already holds the first error.
        if (db.Connected())
            db.Execute("ROLLBACK");
        return status;
    }
    if (db.Execute("COMMIT") != SqlStatus::Ok)
        return Failed(db, error);
    SqlResult count;
    if (db.Select("SELECT COUNT(DISTINCT HourMoment)" + hoursOfTable, count) != SqlStatus::Ok)
        return Failed(db, error);
    // hours is set only when the count comes back as a non-NULL first field; otherwise it stays 0.
    if (!count.Rows.empty() && !count.Rows[0].empty() && count.Rows[0][0])
        hours = std::stoll(*count.Rows[0][0]);
    return SqlStatus::Ok;
}

SqlStatus RebuildHoursOfTables(Database& db, const std::vector<std::string>& tables, const TimeRange& range,
                               std::string& report)
{
    const std::string period = MomentText(range.From).substr(0, 16) + " – " + MomentText(range.To).substr(0, 16);
    if (tables.empty()) {
        report = "Часовые диапазоны не перестроены: не выбрана ни одна таблица";
        return SqlStatus::Failed;
    }
    std::string done;
    for (const std::string& table : tables) {
        long long hours = 0;
        std::string error;
        // The first failing table stops the loop, the tables after it are not tried, and that
        // table's status is returned.
        if (const SqlStatus status = RebuildTrendHours(db, table, range, hours, error); status != SqlStatus::Ok) {
            report = "Часовые диапазоны " + table + " за " + period + " не перестроены: " + error +
                     (done.empty() ? "" : "; перестроены: " + done);
            return status;
        }
        // done grows as "t1 — 5 ч, t2 — 3 ч", so a failure report can still name the tables
        // already rebuilt.
        done += (done.empty() ? "" : ", ") + table + " — " + std::to_string(hours) + " ч";
    }
    report = "Часовые диапазоны перестроены за " + period + " (часы с данными): " + done;
    return SqlStatus::Ok;
}

} // namespace orvex
