#pragma once
// Units, descriptions and starting scales of recorded columns (table signal_info), for the
// trend legend and scales and for the export's second header line.

#include "Database.h"

#include <optional>
#include <string>
#include <vector>

namespace orvex {

constexpr const char* kSignalInfoTable = "signal_info";

struct SignalInfo {
    std::string Column;
    std::string Unit;
    std::string Description;
    std::optional<double> ScaleLow; // both set: the scale a trend starts with
    std::optional<double> ScaleHigh;
};

// The rows of table's columns, by column name as stored. A database without signal_info (made
// before it) gives none and Ok.
SqlStatus ReadSignalInfo(Database& db, const std::string& table, std::vector<SignalInfo>& infos, std::string& error);

// info for column of table, or nullptr (letter case ignored).
const SignalInfo* FindSignalInfo(const std::vector<SignalInfo>& infos, const std::string& column);

// Writes info of table's column (checked against the table's columns first). Failed with error
// for an unknown column or an account that may not write.
SqlStatus WriteSignalInfo(Database& db, const std::string& table, const SignalInfo& info, std::string& error);

// "Description, unit" as a caption: what is known of column, else its name.
std::string SignalCaption(const std::vector<SignalInfo>& infos, const std::string& column);

// The second header line of an export: RecMoment's caption, then each column's SignalCaption
// (suffix added to each, as " среднее"), as CSV text fields.
std::vector<std::string> CaptionFields(const std::vector<SignalInfo>& infos, const std::vector<std::string>& fields,
                                       const std::vector<std::string>& suffixes = {});

} // namespace orvex
