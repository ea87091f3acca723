/*
 * Lists the schemas that hold every table a plant needs. It asks information_schema for each
 * schema in which all of those table names appear, ordered by name.
 */
#include "PlantDatabases.h"

#include "RecordTables.h"
#include "Utils.h"

namespace orvex {

SqlStatus ReadPlantDatabases(Database& db, std::vector<std::string>& names, std::string& error)
{
    names.clear();
    std::vector<std::string> tables{kHourSumTable, kJournalTable};
    for (const RecordUnit& unit : RecordUnits())
        tables.push_back(unit.Table);
    std::string list;
    for (const std::string& table : tables)
        list += (list.empty() ? "" : ", ") + SqlQuote(table);
    SqlResult result;
    // Grouping by schema and requiring as many distinct names as were asked for keeps only
    // complete schemas; for example, one with the journal but no hourly sums is left out.
    const std::string sql =
        "SELECT TABLE_SCHEMA FROM information_schema.TABLES WHERE TABLE_NAME IN (" + list +
        ") GROUP BY TABLE_SCHEMA HAVING COUNT(DISTINCT TABLE_NAME) = " + std::to_string(tables.size()) +
        " ORDER BY TABLE_SCHEMA";
    if (const SqlStatus status = db.Select(sql, result); status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    for (const auto& row : result.Rows)
        if (!row.empty() && row[0])
            names.push_back(*row[0]);
    return SqlStatus::Ok;
}

} // namespace orvex
