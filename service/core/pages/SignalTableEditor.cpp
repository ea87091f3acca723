/*
 * Keeps an in-memory copy of table `signal` and writes single-cell edits back as one UPDATE per
 * edit. Open selects the columns in kColumns order, so a result field's index is its Column value.
 * SetCell validates a copy of the row, recomputes Addr, has Store write it, and only then replaces
 * the cached row. The UPDATE finds the row by the name it had before the edit, so renaming a
 * signal works.
 */
#include "SignalTableEditor.h"

#include "ConfigBackups.h"
#include "Database.h"
#include "NumberText.h"
#include "PufSignals.h"
#include "Utils.h"

#include <limits>

namespace orvex {

namespace {

// The order must match the Column enum: the same index picks the result field, the Numbers slot
// and the SQL column name.
constexpr std::array<const char*, SignalTableEditor::ColumnCount> kColumns{
    "SignalName", "DevNum", "BlockNum", "PropNum", "Addr", "Kind", "InverseBytes", "InverseWords"};
constexpr std::array<const char*, SignalTableEditor::ColumnCount> kHeadings{
    "Название сигнала",      "№ устройства",         "№ блока", "№ сигнала", "Адрес", "Тип значения",
    "Обратный порядок байт", "Обратный порядок Слов"};
// Signals per block in the Addr formula: Addr = PropNum + BlockNum × 256.
constexpr int32_t kBlockSize = 256;

std::string NumberSql(const std::optional<int32_t>& value)
{
    return value ? SqlFloat(*value) : std::string("NULL");
}

// Every number column is written, Addr included. The WHERE uses before's name, so a rename still
// finds its row.
std::string UpdateStatement(const SignalTableEditor::Row& before, const SignalTableEditor::Row& after)
{
    std::string sql = "update `signal` set SignalName=" + SqlQuote(after.SignalName);
    for (int c = SignalTableEditor::DevNum; c < SignalTableEditor::ColumnCount; ++c)
        sql += std::string(", ") + kColumns[c] + "=" + NumberSql(after.Numbers[c]);
    return sql + " where SignalName=" + SqlQuote(before.SignalName);
}

// Blank or whitespace-only text means NULL. Otherwise only integers within int16 are taken, so
// "40000" is refused.
bool ParseSmallInt(const std::string& text, std::optional<int32_t>& value)
{
    if (text.find_first_not_of(" \t") == std::string::npos) {
        value.reset();
        return true;
    }
    int32_t number = 0;
    if (!TryTextToInt(text, number) || number < std::numeric_limits<int16_t>::min() ||
        number > std::numeric_limits<int16_t>::max())
        return false;
    value = number;
    return true;
}

} // namespace

const char* SignalTableEditor::Heading(Column column)
{
    return column >= 0 && column < ColumnCount ? kHeadings[column] : "";
}

bool SignalTableEditor::Open()
{
    std::string sql = "select ";
    for (int c = 0; c < ColumnCount; ++c)
        sql += std::string(c ? ", " : "") + kColumns[c];
    sql += " from `signal` order by SignalName";
    SqlResult result;
    if (work_.Select(sql, result) != SqlStatus::Ok)
        return false;
    std::vector<Row> rows;
    for (const auto& fields : result.Rows) {
        Row row;
        // A NULL name becomes "". A NULL or non-integer number below stays empty.
        row.SignalName = fields[SignalName].value_or("");
        for (int c = DevNum; c < ColumnCount; ++c) {
            int32_t number = 0;
            if (fields[c] && TryTextToInt(*fields[c], number))
                row.Numbers[c] = number;
        }
        rows.push_back(std::move(row));
    }
    // The rows are replaced only after the whole result was read, so a failed select keeps the
    // rows as before.
    rows_ = std::move(rows);
    open_ = true;
    return true;
}

bool SignalTableEditor::SetCell(int row, Column column, const std::string& text, std::string& error)
{
    if (!open_ || row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= ColumnCount) {
        error = "Таблица сигналов не открыта.";
        return false;
    }
    // The edit is made on a copy, so a refused text or a refused store leaves the cached row as it
    // was.
    Row edited = rows_[row];
    if (column == SignalName) {
        if (!IsSafeSignalName(text)) {
            error = "Название сигнала может содержать только латинские буквы, цифры и \"_\".";
            return false;
        }
        edited.SignalName = text;
    } else if (!ParseSmallInt(text, edited.Numbers[column])) {
        error = "'" + text + "' не является целым числом от -32768 до 32767.";
        return false;
    }
    // before each store, whichever field was edited
    edited.Numbers[Addr] = edited.Numbers[PropNum].value_or(0) + edited.Numbers[BlockNum].value_or(0) * kBlockSize;
    // The database is written first, with the cached row as "before", and the cache follows only
    // on success.
    if (!Store(rows_[row], edited, error))
        return false;
    rows_[row] = std::move(edited);
    PageChanged();
    return true;
}

bool SignalTableEditor::Store(const Row& before, const Row& after, std::string& error)
{
    if (work_.Execute(UpdateStatement(before, after)) == SqlStatus::Ok)
        return true;
    error = "Изменение не записано в базу данных: " + work_.LastError();
    return false;
}

} // namespace orvex
