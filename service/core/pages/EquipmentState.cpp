/*
 * Maps an object index to one of six state tables, reads that table with "select *" and turns each
 * column of its first row into a name and a display text. ReadEquipmentState drives the flow:
 * StateTableName picks the table, Database::Select runs the query, and FormatStateValue renders
 * each cell. The RecMoment column is shown as a date and time, and every other column as a
 * two-decimal number. A cell that fails stops the read, and the fields taken before it stay in the
 * vector.
 */
#include "EquipmentState.h"

#include "DateTime.h"
#include "Database.h"
#include "NumberText.h"

#include <array>
#include <cstdio>
#include <strings.h>

namespace orvex {

namespace {

// The position in this array is the object index, so index 0 reads last_state and index 5 reads
// pkn_state; reordering it changes which table an index shows.
constexpr std::array<const char*, 6> kStateTables{"last_state", "pu1_state", "pu2_state",
                                                  "pu3_state",  "pug_state", "pkn_state"};
constexpr const char* kMomentField = "RecMoment";
constexpr const char* kMomentCaption = "Дата, время";

} // namespace

const char* StateTableName(int objectIndex)
{
    // The check is against the array size, so a negative or too large index gives nullptr.
    if (objectIndex < 0 || objectIndex >= static_cast<int>(kStateTables.size()))
        return nullptr;
    return kStateTables[objectIndex];
}

bool FormatStateValue(const std::string& fieldName, const SqlVariant& value, std::string& shown)
{
    shown.clear();
    // A NULL cell counts as success with an empty text, so a column without a value never fails
    // the read.
    if (!value)
        return true;
    // The comparison ignores case, so recmoment or RECMOMENT take the date path as well.
    if (strcasecmp(fieldName.c_str(), kMomentField) == 0) {
        TDateTime moment = 0;
        // A text that does not parse as an SQL date-time fails the field instead of being shown
        // raw.
        if (!ParseSqlDateTime(*value, moment))
            return false;
        shown = FormatDateTime("mm.dd.yyyy hh:nn:ss", moment);
        return true;
    }
    double number = 0;
    // Every column other than the moment is taken as a number, so a non-numeric text in any other
    // column stops ReadEquipmentState.
    if (!TryTextToDouble(*value, number))
        return false;
    shown = FormatFloat("### ### ##0.00", number);
    return true;
}

bool ReadEquipmentState(Database& work, int objectIndex, std::vector<StateField>& fields, std::string& error)
{
    fields.clear();
    const char* table = StateTableName(objectIndex);
    if (!table) {
        error = "no state table for object " + std::to_string(objectIndex);
        return false;
    }
    SqlResult result;
    // Only the query status is checked, so an empty table is not an error.
    if (work.Select(std::string("select * from ") + table, result) != SqlStatus::Ok) {
        error = work.LastError();
        return false;
    }
    for (size_t k = 0; k < result.Columns.size(); ++k) {
        const std::string& name = result.Columns[k];
        // Without a row, each column still gets an entry with a null value, which FormatStateValue
        // turns into an empty text.
        const SqlVariant value = result.Rows.empty() ? SqlVariant{} : result.Rows.front()[k];
        StateField field;
        // The caption replaces only the shown name; FormatStateValue and the error text still use
        // the column name.
        field.Name = strcasecmp(name.c_str(), kMomentField) == 0 ? kMomentCaption : name;
        if (!FormatStateValue(name, value, field.Value)) {
            // The error quotes the raw cell and the column, for example 'abc' in Temp.
            error = "'" + value.value_or("") + "' in " + name;
            return false;
        }
        fields.push_back(std::move(field));
    }
    return true;
}

} // namespace orvex
