#pragma once
// The plants an account may look at: on a cluster carrying several plants each plant has a
// database (schema) of its own, made by the same schema script.

#include "Database.h"

#include <string>
#include <vector>

namespace orvex {

// The databases, by name, that hold every table a plant has (the units' minute tables, the
// hourly sums and the journal) and that the account may see (information_schema lists only
// what it has a right on). Failed or ConnectionLost with error.
SqlStatus ReadPlantDatabases(Database& db, std::vector<std::string>& names, std::string& error);

} // namespace orvex
