#pragma once
// The minute tables and their columns, as the viewer, the export and the hourly ranges read
// them. Table names come from a fixed list; column names are looked up in information_schema
// of the connection's database and must also pass the identifier rule (SqlNames.h) before
// they are put, backquoted, into a statement.

#include "Database.h"
#include "SqlNames.h"

#include <string>
#include <vector>

namespace orvex {

constexpr const char* kMomentColumn = "RecMoment";
constexpr const char* kMomentCaption = "Дата, время";
constexpr const char* kHourSumTable = "hoursum";
constexpr const char* kJournalTable = "control_log";

// A unit's minute records and the caption the operator pages give the unit.
struct RecordUnit {
    std::string Table;
    std::string Caption;
};

// The six units in object index order: paf_data, pu1, pu2, pu3, pug, pkn.
const std::vector<RecordUnit>& RecordUnits();

// The value columns of table (every column of numbers but RecMoment, in table order) as the
// database names them. Failed with error when the table does not exist, is not safe to name, or
// is no record table (primary key RecMoment alone: not the journal, not a state table).
SqlStatus ReadTableColumns(Database& db, const std::string& table, std::vector<std::string>& columns,
                           std::string& error);

// Checks wanted against the table's value columns (letter case ignored) and gives their
// names as the database spells them in checked; empty wanted means every value column.
// Failed with error naming the first unknown or unsafe name; nothing reaches SQL before.
SqlStatus CheckColumns(Database& db, const std::string& table, const std::vector<std::string>& wanted,
                       std::vector<std::string>& checked, std::string& error);

} // namespace orvex
