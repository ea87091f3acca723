#include "TrendHours.h"

#include "RecordTables.h"
#include "Utils.h"

namespace orvex {

namespace {

// "CASE c.i WHEN 1 THEN s.L0 WHEN 2 THEN s.L1 ... END": column i's value of the grouped row.
std::string PickByColumn(const char* prefix, size_t count)
{
    std::string pick = "CASE c.i";
    for (size_t i = 0; i < count; ++i)
        pick += " WHEN " + std::to_string(i) + " THEN s." + prefix + std::to_string(i);
    return pick + " END";
}

} // namespace

// One pass over the minute rows groups them by hour with every column's MIN and MAX side by
// side; the join with the column numbers then turns each hour into one row per column.
std::string TrendHoursStatement(const std::string& table, const std::vector<std::string>& columns, TDateTime from,
                                TDateTime to)
{
    std::string grouped = std::string("SELECT DATE_FORMAT(") + kMomentColumn + ", '%Y-%m-%d %H:00:00') h";
    std::string names = "ELT(c.i + 1";
    std::string numbers;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string n = std::to_string(i);
        grouped += ", MIN(" + QuoteName(columns[i]) + ") L" + n + ", MAX(" + QuoteName(columns[i]) + ") H" + n;
        names += ", " + SqlQuote(columns[i]);
        numbers += (i == 0 ? "SELECT " : " UNION ALL SELECT ") + n + " i";
    }
    grouped += " FROM " + QuoteName(table) + " WHERE " + kMomentColumn + " BETWEEN '" +
               FormatDateTime("yyyy-mm-dd hh", from) + ":00:00' AND '" + FormatDateTime("yyyy-mm-dd hh", to) +
               ":59:59' GROUP BY h";
    return std::string("REPLACE INTO ") + kTrendHourTable +
           " (TableName, ColumnName, HourMoment, LowValue, HighValue) " + "SELECT " + SqlQuote(table) + ", " + names +
           "), s.h, " + PickByColumn("L", columns.size()) + ", " + PickByColumn("H", columns.size()) + " FROM (" +
           grouped + ") s CROSS JOIN (" + numbers + ") c";
}

} // namespace orvex
