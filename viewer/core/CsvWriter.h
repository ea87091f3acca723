#pragma once
// CSV for the spreadsheets on the plant's computers (Russian locale): ";" between fields and
// "," as the decimal mark, so that numbers open as numbers; date-times as
// "yyyy-mm-dd hh:nn:ss", which the spreadsheets read as date-times; lines end with "\n".
// A field holding the separator, a quote or a line break is quoted with doubled quotes.

#include "Database.h"

#include <ostream>
#include <string>
#include <vector>

namespace orvex {

constexpr char kCsvSeparator = ';';
constexpr char kCsvDecimalMark = ',';
// Put before texts with Cyrillic letters so that spreadsheets take the file as UTF-8.
constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// A text field, quoted when it must be.
std::string CsvText(const std::string& text);
// A number as the database gives it ("12.5", "-1e-05") with the decimal mark; NULL is empty.
std::string CsvNumber(const SqlVariant& number);

// One line of fields already made by CsvText or CsvNumber.
void WriteCsvLine(std::ostream& out, const std::vector<std::string>& fields);

// Writes the rows of a record block: the first field as text (RecMoment), the rest as numbers.
void WriteRecordCsvRows(std::ostream& out, const SqlResult& block);

} // namespace orvex
