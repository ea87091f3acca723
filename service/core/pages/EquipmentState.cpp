#include "EquipmentState.h"

#include "DateTime.h"
#include "Database.h"
#include "NumberText.h"

#include <array>
#include <cstdio>
#include <strings.h>

namespace orvex {

namespace {

constexpr std::array<const char*, 6> kStateTables{"last_state", "pu1_state", "pu2_state",
                                                  "pu3_state",  "pug_state", "pkn_state"};
constexpr const char* kMomentField = "RecMoment";
constexpr const char* kMomentCaption = "Дата, время";

// The server's "yyyy-mm-dd hh:nn:ss" (fractions of a second ignored).
bool ParseSqlDateTime(const std::string& text, TDateTime& value)
{
    DateTimeParts p;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &p.Year, &p.Month, &p.Day, &p.Hour,
                    &p.Minute, &p.Second, &consumed) != 6)
        return false;
    if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > 31 || p.Hour > 23 || p.Minute > 59 ||
        p.Second > 59)
        return false;
    value = EncodeDateTime(p);
    return true;
}

} // namespace

const char* StateTableName(int objectIndex)
{
    if (objectIndex < 0 || objectIndex >= static_cast<int>(kStateTables.size()))
        return nullptr;
    return kStateTables[objectIndex];
}

bool FormatStateValue(const std::string& fieldName, const SqlVariant& value, std::string& shown)
{
    shown.clear();
    if (!value)
        return true;
    if (strcasecmp(fieldName.c_str(), kMomentField) == 0) {
        TDateTime moment = 0;
        if (!ParseSqlDateTime(*value, moment))
            return false;
        shown = FormatDateTime("mm.dd.yyyy hh:nn:ss", moment);
        return true;
    }
    double number = 0;
    if (!TryTextToDouble(*value, number))
        return false;
    shown = FormatFloat("### ### ##0.00", number);
    return true;
}

bool ReadEquipmentState(Database& work, int objectIndex, std::vector<StateField>& fields,
                        std::string& error)
{
    fields.clear();
    const char* table = StateTableName(objectIndex);
    if (!table) {
        error = "no state table for object " + std::to_string(objectIndex);
        return false;
    }
    SqlResult result;
    if (work.Select(std::string("select * from ") + table, result) != SqlStatus::Ok) {
        error = work.LastError();
        return false;
    }
    for (size_t k = 0; k < result.Columns.size(); ++k) {
        const std::string& name = result.Columns[k];
        const SqlVariant value = result.Rows.empty() ? SqlVariant{} : result.Rows.front()[k];
        StateField field;
        field.Name = strcasecmp(name.c_str(), kMomentField) == 0 ? kMomentCaption : name;
        if (!FormatStateValue(name, value, field.Value)) {
            error = "'" + value.value_or("") + "' in " + name;
            return false;
        }
        fields.push_back(std::move(field));
    }
    return true;
}

} // namespace orvex
