/*
 * Reads the columns of a minute table from information_schema and decides whether the table is a
 * record table. A table counts only if RecMoment is its sole primary key column. IsNumberType
 * picks out the value columns. CheckColumns checks a requested list against what ReadTableColumns
 * returns. RecordUnits caches the unit tables and captions taken from kPlantUnits.
 */
#include "RecordTables.h"

#include "PlantUnits.h"
#include "SqlNames.h"
#include "Utils.h"

#include <set>
#include <strings.h>

namespace orvex {

namespace {

// Columns of numbers: the only ones a trend or a number column of the CSV can show.
bool IsNumberType(const std::string& dataType)
{
    // The lookup matches the DATA_TYPE text exactly, letter case included.
    static const std::set<std::string> types = {"double",   "float",     "decimal", "tinyint",
                                                "smallint", "mediumint", "int",     "bigint"};
    return types.count(dataType) != 0;
}

} // namespace

const std::vector<RecordUnit>& RecordUnits()
{
    // Built once on first call, in kPlantUnits order.
    static const std::vector<RecordUnit> units = [] {
        std::vector<RecordUnit> list;
        for (const PlantUnit& unit : kPlantUnits)
            list.push_back({unit.Table, unit.Caption});
        return list;
    }();
    return units;
}

SqlStatus ReadTableColumns(Database& db, const std::string& table, std::vector<std::string>& columns,
                           std::string& error)
{
    // Cleared first, so the caller gets an empty list on every failure path.
    columns.clear();
    // The name is checked against the identifier rule before it is quoted into the query.
    if (!IsSqlIdentifier(table)) {
        error = "Недопустимое имя таблицы: " + table;
        return SqlStatus::Failed;
    }
    SqlResult result;
    const SqlStatus status = db.Select(
        "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_KEY FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = " +
            SqlQuote(table) + " ORDER BY ORDINAL_POSITION",
        result);
    if (status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    // A record table is keyed by RecMoment alone: one row per moment, which the block reading
    // along the key relies on.
    bool keyedByMoment = false;
    bool otherKey = false;
    for (const auto& row : result.Rows) {
        // Rows of the wrong width or with a null name or type are skipped. A null COLUMN_KEY
        // counts as not primary.
        if (row.size() != 3 || !row[0] || !row[1])
            continue;
        const bool primary = row[2].value_or("") == "PRI";
        // RecMoment is matched ignoring case and only its key flag is taken; it never becomes a
        // value column.
        if (strcasecmp(row[0]->c_str(), kMomentColumn) == 0)
            keyedByMoment = primary;
        else if (primary)
            otherKey = true;
        else if (IsSqlIdentifier(*row[0]) && IsNumberType(*row[1]))
            columns.push_back(*row[0]);
    }
    // A table without a RecMoment key fails, and so does a composite key such as (RecMoment,
    // another column), because the other column sets otherKey.
    if (!keyedByMoment || otherKey) {
        columns.clear();
        error = "Нет таблицы записей " + table;
        return SqlStatus::Failed;
    }
    return SqlStatus::Ok;
}

SqlStatus CheckColumns(Database& db, const std::string& table, const std::vector<std::string>& wanted,
                       std::vector<std::string>& checked, std::string& error)
{
    checked.clear();
    std::vector<std::string> known;
    if (const SqlStatus status = ReadTableColumns(db, table, known, error); status != SqlStatus::Ok)
        return status;
    if (wanted.empty()) {
        checked = known;
        return SqlStatus::Ok;
    }
    for (const auto& name : wanted) {
        // An unsafe name gets -1 without a search, so it fails with the same message as an unknown
        // one.
        const int index = IsSqlIdentifier(name) ? FindNameIgnoringCase(known, name) : -1;
        if (index < 0) {
            checked.clear();
            error = "Нет столбца " + name + " в таблице " + table;
            return SqlStatus::Failed;
        }
        // The database's spelling is returned: wanted "temp1" against a column "Temp1" gives
        // "Temp1". A name that is wanted twice appears twice.
        checked.push_back(known[index]);
    }
    return SqlStatus::Ok;
}

} // namespace orvex
