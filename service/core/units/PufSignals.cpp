/*
 * Loads the flotation panel's signal set and each signal's calibration from the database.
 * LoadSignalSet counts the rows of `signal`. When there are rows, it first adds the coefficient
 * and write-channel groups that are missing, then reads every row in name order. When the table is
 * empty, it builds the set from paf_data's columns and inserts a row for each name. Each named
 * signal then gets its calibration from kalibr, and a signal with none gets a two-point default
 * inserted. Any failing statement logs itself and ends the load with false. The caller's result is
 * replaced only at the end, so a failed load leaves it untouched.
 */
#include "PufSignals.h"

#include "Database.h"
#include "Eventlog.h"
#include "NumberText.h"
#include "SqlNames.h"
#include "Utils.h"

// SIGNAL is a reserved word of the server: the table name is always quoted.

#include <algorithm>

namespace orvex {

namespace {

const char* const kTooManySignals = "### Слишком много сигналов ###";

struct DefaultRow {
    const char* name;
    int devNum, blockNum, propNum, addr, kind;
};

// Doser coefficients (read back) and their write channels, added when the table lacks them.
constexpr DefaultRow kCoefficientRows[] = {
    {"KDR1", 1, 29, 2, 7426, 0},
    {"KDR2", 2, 29, 2, 7426, 0},
    {"KDP1", 1, 29, 3, 7427, 0},
    {"KDP2", 2, 29, 3, 7427, 0},
};

bool StartsWith(const std::string& text, const char* prefix)
{
    // rfind starting at 0 can only match at position 0, so this is a prefix test that never scans
    // the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// A failed statement ends the load; say which one.
bool Execute(Database& query, const std::string& sql)
{
    if (query.Execute(sql) == SqlStatus::Ok)
        return true;
    PutErrorEvent("*** SQL error: " + SqlQuote(sql));
    return false;
}

bool Select(Database& query, const std::string& sql, SqlResult& result)
{
    if (query.Select(sql, result) == SqlStatus::Ok)
        return true;
    PutErrorEvent("*** SQL error: " + SqlQuote(sql));
    return false;
}

const SqlVariant* Field(const SqlResult& result, size_t row, const std::string& column)
{
    // Returns null for an unknown column, a row past the end or a row shorter than the column
    // index, so callers fall back to their defaults.
    const int index = result.ColumnIndex(column);
    if (index < 0 || row >= result.Rows.size() || static_cast<size_t>(index) >= result.Rows[row].size())
        return nullptr;
    return &result.Rows[row][index];
}

int32_t IntField(const SqlResult& result, size_t row, const std::string& column)
{
    int32_t value = 0;
    const SqlVariant* field = Field(result, row, column);
    // A missing field or an SQL NULL leaves the default 0.
    if (field && *field)
        TryTextToInt(**field, value);
    return value;
}

double FloatField(const SqlResult& result, size_t row, const std::string& column)
{
    double value = 0;
    const SqlVariant* field = Field(result, row, column);
    if (field && *field)
        TryTextToDouble(**field, value);
    return value;
}

std::string TextField(const SqlResult& result, size_t row, const std::string& column)
{
    const SqlVariant* field = Field(result, row, column);
    return field && *field ? **field : std::string();
}

bool SelectCount(Database& query, const std::string& sql, long& count)
{
    SqlResult result;
    if (!Select(query, sql, result))
        return false;
    // The count is read from column Rez of the first row, and is 0 when no row came back.
    count = IntField(result, 0, "Rez");
    return true;
}

// A name that could change what a statement does never gets into the set.
bool AcceptName(const std::string& name)
{
    if (IsSafeSignalName(name))
        return true;
    PutErrorEvent("### Недопустимое имя сигнала '" + name + "' пропущено ###");
    return false;
}

bool InsertDefaultRows(Database& query, const char* prefix)
{
    // The four rows are inserted under the given prefix; an empty prefix gives the read-back rows,
    // "_" the write channels.
    for (const DefaultRow& row : kCoefficientRows) {
        const std::string sql = "insert into `signal` (SignalName, DevNum, BlockNum, PropNum, Addr, Kind) VALUES (" +
                                SqlQuote(std::string(prefix) + row.name) + ", " + std::to_string(row.devNum) + ", " +
                                std::to_string(row.blockNum) + ", " + std::to_string(row.propNum) + ", " +
                                std::to_string(row.addr) + ", " + std::to_string(row.kind) + ")";
        if (!Execute(query, sql))
            return false;
    }
    return true;
}

bool AddMissingRows(Database& query)
{
    long count = 0;
    // Each group is added only when its count is zero, so a group that already has at least one
    // row is left as it is.
    if (!SelectCount(query, "select count(*) Rez from `signal` where SignalName LIKE '_KD%'", count))
        return false;
    if (count < 1 && !InsertDefaultRows(query, "_"))
        return false;
    if (!SelectCount(query, "select count(*) Rez from `signal` where SignalName LIKE 'KD%'", count))
        return false;
    if (count < 1 && !InsertDefaultRows(query, ""))
        return false;
    if (!SelectCount(query, "select count(*) Rez from `signal` where SignalName LIKE '_ZRR%'", count))
        return false;
    // Copies every ZRR row, with all its columns, under the same name prefixed with an underscore
    // as its write channel.
    if (count < 1)
        return Execute(query, "insert into `signal`\r\n"
                              "select CONCAT('_', SignalName) SignalName, DevNum, BlockNum, PropNum, Addr, Kind, "
                              "InverseBytes, InverseWords\r\n"
                              "from `signal`\r\n"
                              "where SignalName LIKE 'ZRR%'");
    return true;
}

bool ReadSignalRows(Database& query, LoadedSignalSet& set)
{
    SqlResult rows;
    if (!Select(query, "select * from `signal` order by SignalName", rows))
        return false;
    for (size_t r = 0; r < rows.Rows.size(); ++r) {
        TSignalSet signal;
        signal.SignalName = TextField(rows, r, "SignalName");
        if (!AcceptName(signal.SignalName))
            continue;
        // The limit is checked after AcceptName, so skipped names do not count; one accepted row
        // beyond MaxPufSignals ends the load.
        if (set.signals.size() >= MaxPufSignals) {
            PutErrorEvent(kTooManySignals);
            return false;
        }
        signal.DevNum = IntField(rows, r, "DevNum");
        signal.BlockNum = IntField(rows, r, "BlockNum");
        signal.PropNum = IntField(rows, r, "PropNum");
        // The database integer is cut to 16 bits.
        signal.Addr = static_cast<uint16_t>(IntField(rows, r, "Addr"));
        signal.Kind = IntField(rows, r, "Kind");
        signal.InverseBytes = IntField(rows, r, "InverseBytes") != 0;
        signal.InverseWords = IntField(rows, r, "InverseWords") != 0;
        set.names.push_back(signal.SignalName);
        set.signals.push_back(std::move(signal));
    }
    return true;
}

// An empty signal table: the set comes from the minute table's columns.
bool BuildFromMinuteTable(Database& query, LoadedSignalSet& set)
{
    SqlResult fields;
    if (!Select(query, "show fields from paf_data", fields))
        return false;
    std::vector<std::string> names;
    for (size_t r = 0; r < fields.Rows.size(); ++r) {
        const std::string name = TextField(fields, r, "Field");
        // RecMoment is the minute key column, not a signal.
        if (name == "RecMoment" || !AcceptName(name))
            continue;
        names.push_back(name);
        if (StartsWith(name, "ZRR"))
            names.push_back("_" + name);
    }
    // Both coefficient groups are always added, so the set holds the columns, one write copy per
    // ZRR column, and 8 coefficient names.
    for (const char* prefix : {"", "_"})
        for (const DefaultRow& row : kCoefficientRows)
            names.push_back(prefix + std::string(row.name));
    // The size is checked before any insert, so an oversized set writes nothing to the table.
    if (names.size() > MaxPufSignals) {
        PutErrorEvent(kTooManySignals);
        return false;
    }
    for (const std::string& name : names) {
        TSignalSet signal;
        signal.SignalName = name;
        // DevNum is 1 when the name contains a '2' and 2 otherwise; e.g. "F2A" gets 1 and "F1A"
        // gets 2.
        signal.DevNum = name.find('2') != std::string::npos ? 1 : 2;
        signal.BlockNum = 1;
        signal.PropNum = 2;
        signal.Addr = 258;
        signal.Kind = 1;
        signal.InverseBytes = true;
        signal.InverseWords = false;
        // The positional VALUES list follows the column order SignalName, DevNum, BlockNum,
        // PropNum, Addr, Kind, InverseBytes, InverseWords, and matches the fields set above.
        const std::string sql = "insert into `signal` VALUES (" + SqlQuote(name) + ", " +
                                std::to_string(signal.DevNum) + ", 1, 2, 258, 1, 1, 0)";
        if (!Execute(query, sql))
            return false;
        set.names.push_back(name);
        set.signals.push_back(std::move(signal));
    }
    return true;
}

std::string KalibrWhere(const std::string& name)
{
    // Calibration points are keyed by signal name together with the object paf_data.
    return " where SignalName=" + SqlQuote(name) + " and ObjectName='paf_data'";
}

bool InsertDefaultCalibration(Database& query, TSignalSet& signal)
{
    CalibrationTable& table = signal.Calibration;
    // The default has two points, 0 to 0 and 100 to 100, which give each value back unchanged; it
    // is stored both in memory and in kalibr.
    table.Size = 2;
    table.AVal[0] = 0;
    table.FVal[0] = 0;
    table.AVal[1] = 100;
    table.FVal[1] = 100;
    for (int i = 0; i < 2; ++i) {
        const std::string sql = "insert into kalibr\r\n(ObjectName, SignalName, AVal, FVal)\r\nVALUES ('paf_data', " +
                                SqlQuote(signal.SignalName) + ", " + SqlFloat(table.AVal[i]) + ", " +
                                SqlFloat(table.FVal[i]) + ")";
        if (!Execute(query, sql))
            return false;
    }
    return true;
}

// Points beyond the table's capacity are cut (the lowest AVal are kept) and reported.
bool LoadCalibration(Database& query, TSignalSet& signal)
{
    long count = 0;
    if (!SelectCount(query, "select count(*) Rez from kalibr" + KalibrWhere(signal.SignalName), count))
        return false;
    if (count < 1)
        return InsertDefaultCalibration(query, signal);
    SqlResult points;
    if (!Select(query, "select AVal, FVal from kalibr" + KalibrWhere(signal.SignalName) + " order by AVal", points))
        return false;
    CalibrationTable& table = signal.Calibration;
    // Points come ordered by AVal, so the cut keeps the lowest ones; e.g. 12 rows with kMaxSize 10
    // load 10 and report the rest.
    const size_t size = std::min<size_t>(points.Rows.size(), CalibrationTable::kMaxSize);
    for (size_t i = 0; i < size; ++i) {
        table.AVal[i] = FloatField(points, i, "AVal");
        table.FVal[i] = FloatField(points, i, "FVal");
    }
    table.Size = static_cast<int32_t>(size);
    if (points.Rows.size() > size)
        PutErrorEvent("### Калибровка сигнала " + signal.SignalName + ": больше " +
                      std::to_string(CalibrationTable::kMaxSize) + " точек, остальные не загружены ###");
    return true;
}

} // namespace

bool IsWriteChannel(const std::string& name)
{
    return StartsWith(name, "_");
}

bool IsCoefficientName(const std::string& name)
{
    return StartsWith(name, "KD");
}

bool IsCopiedName(const std::string& name)
{
    return StartsWith(name, "Z");
}

bool IsRecordedName(const std::string& name)
{
    // Empty names, write channels and coefficients never become columns of last_state or paf_data.
    return !name.empty() && !IsWriteChannel(name) && !IsCoefficientName(name);
}

bool IsSafeSignalName(const std::string& name)
{
    // An empty name (a row not filled in) never becomes a column and stays in the set.
    return name.empty() || IsSqlIdentifier(name);
}

int FindSignalName(const std::vector<std::string>& names, const std::string& name)
{
    // The lookup ignores case.
    return FindNameIgnoringCase(names, name);
}

bool LoadSignalSet(Database& query, LoadedSignalSet& result, const std::function<void()>& refreshSignalView)
{
    LoadedSignalSet set;
    long count = 0;
    if (!SelectCount(query, "select count(*) Rez from `signal` order by SignalName", count))
        return false;
    // A table over the limit is rejected before any row is added or read.
    if (count > MaxPufSignals) {
        PutErrorEvent(kTooManySignals);
        return false;
    }
    if (count >= 1) {
        if (!AddMissingRows(query))
            return false;
        if (!SelectCount(query, "select count(*) Rez from `signal` order by SignalName", count))
            return false;
        // Called after the missing rows are added and before they are read, so a view shows the
        // rows the set will hold.
        if (refreshSignalView)
            refreshSignalView();
        if (!ReadSignalRows(query, set))
            return false;
    } else {
        if (!BuildFromMinuteTable(query, set))
            return false;
        if (refreshSignalView)
            refreshSignalView();
    }
    // Unnamed rows stay in the set but get no calibration.
    for (TSignalSet& signal : set.signals)
        if (!signal.SignalName.empty() && !LoadCalibration(query, signal))
            return false;
    result = std::move(set);
    return true;
}

} // namespace orvex
