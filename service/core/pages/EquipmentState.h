#pragma once
// The equipment state view: the single row of a unit's state table as "name, value" lines.

#include "ServiceContext.h"

#include <string>
#include <vector>

namespace orvex {

class Database;

struct StateField {
    std::string Name;  // "Дата, время" for RecMoment
    std::string Value; // empty for NULL
};

// State table of an object index ("last_state", "pu1_state" ...), or nullptr outside 0..5.
const char* StateTableName(int objectIndex);

// A field value as the view shows it: RecMoment as "mm.dd.yyyy hh:nn:ss", every other field
// as "### ### ##0.00"; NULL as an empty text. False when the text is not of that kind.
bool FormatStateValue(const std::string& fieldName, const SqlVariant& value, std::string& shown);

// Runs "select * from <table>" for objectIndex and formats the first row (no row: empty
// values). False with error when the query or a value fails.
bool ReadEquipmentState(Database& work, int objectIndex, std::vector<StateField>& fields, std::string& error);

} // namespace orvex
