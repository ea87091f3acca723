/*
 * Builds one REPLACE INTO trend_hour statement that stores, for each column, the MIN and MAX of a
 * minute table over the hour containing moment. Each column adds its own SELECT, joined by UNION
 * ALL, and all of them share one WHERE range.
 */
#include "TrendHours.h"

#include "RecordTables.h"
#include "Utils.h"

namespace orvex {

std::string TrendHourStatement(const std::string& table, const std::vector<std::string>& columns,
                               TDateTime moment)
{
    // Example: a moment at 14:37 gives the text ending in " 14", so the range runs from 14:00:00
    // to 14:59:59 inclusive.
    const std::string hour = FormatDateTime("yyyy-mm-dd hh", moment);
    const std::string where = std::string(" FROM ") + QuoteName(table) + " WHERE " + kMomentColumn + ">='" + hour +
                              ":00:00' AND " + kMomentColumn + "<='" + hour + ":59:59'";
    std::string sql = std::string("REPLACE INTO ") + kTrendHourTable +
                      " (TableName, ColumnName, HourMoment, LowValue, HighValue)";
    for (size_t i = 0; i < columns.size(); ++i) {
        sql += i == 0 ? " SELECT " : " UNION ALL SELECT ";
        sql += SqlQuote(table) + ", " + SqlQuote(columns[i]) + ", '" + hour + ":00:00', MIN(" +
               QuoteName(columns[i]) + "), MAX(" + QuoteName(columns[i]) + ")" + where;
    }
    return sql;
}

} // namespace orvex
