/*
 * Turns database values into CSV fields and lines. CsvText quotes a field only when it must,
 * CsvNumber puts in the CSV decimal mark and then passes the text through CsvText, and
 * WriteCsvLine joins finished fields with the separator.
 */
#include "CsvWriter.h"

#include <algorithm>

namespace orvex {

std::string CsvText(const std::string& text)
{
    if (text.find_first_of(std::string(1, kCsvSeparator) + "\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside the text is doubled, so a"b is written as "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvNumber(const SqlVariant& number)
{
    if (!number)
        return {};
    std::string text = *number;
    // "12.5" becomes "12,5"; the comma is not the separator, so the number stays unquoted.
    std::replace(text.begin(), text.end(), '.', kCsvDecimalMark);
    return CsvText(text);
}

void WriteCsvLine(std::ostream& out, const std::vector<std::string>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out << kCsvSeparator;
        out << fields[i];
    }
    out << '\n';
}

void WriteRecordCsvRows(std::ostream& out, const SqlResult& block)
{
    std::vector<std::string> fields;
    for (const auto& row : block.Rows) {
        fields.clear();
        for (size_t i = 0; i < row.size(); ++i)
            fields.push_back(i == 0 ? CsvText(row[i].value_or("")) : CsvNumber(row[i]));
        WriteCsvLine(out, fields);
    }
}

} // namespace orvex
