/*
 * Builds, writes, reads and restores a text backup of the plant set-up: the service's settings
 * files and three database tables, signal, kalibr and setup. ReadConfigFiles and ReadConfigTables
 * collect the current state into a PlantConfig. FormatPlantConfig turns it into line-based text
 * made of file and table blocks, and ParsePlantConfig checks such a text and reads it back.
 * DescribeChanges compares a current and a wanted PlantConfig as readable lines, and
 * ApplyConfigTables and ApplyConfigFiles then write the wanted state. Login keys of the main
 * settings file are left out of the backup and kept on restore, and number columns are normalized
 * on both sides so that comparing them as text holds.
 */
#include "PlantBackup.h"

#include "Database.h"
#include "FieldEscape.h"
#include "FileWrite.h"
#include "IniFile.h"
#include "NumberText.h"
#include "PufSignals.h"
#include "ServiceMain.h"
#include "UnitIni.h"
#include "Utils.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace orvex {

namespace {

// This is the first line of a backup, followed by the format number that ParsePlantConfig compares
// with kPlantConfigFormat.
constexpr const char* kHeading = "ORVEX plant configuration, format ";
constexpr const char* kWrittenPrefix = "Written: ";
// Any line that starts with this and is not a file, table or end line is rejected as an unknown
// block.
constexpr const char* kBlockPrefix = "=== ";
constexpr const char* kFileBlock = "=== file ";
constexpr const char* kTableBlock = "=== table ";
constexpr const char* kEndLine = "=== end";
// Files in the folder whose names end in this are taken into the backup, as long as
// IsConfigFileName also accepts them.
constexpr const char* kTimeoutFileEnding = "SET.INI";
// ApplyConfigFiles uses this mode for the main settings file, the file that carries the kept login
// keys.
constexpr mode_t kSecretFileMode = 0600;
// Rows per INSERT: well below the server's packet limit even for the longest rows.
constexpr size_t kRowsPerInsert = 200;

// Text columns are quoted into SQL as strings. Number columns are normalized when read and written
// as SQL numbers.
enum class ColumnKind { Text, Number };

struct ColumnSpec {
    const char* Name;
    ColumnKind Kind;
};

// The set-up tables a backup holds, with the schema's columns in order. The first `KeyColumns`
// columns name an item in a restore's list of changes.
struct TableSpec {
    const char* Name;
    std::vector<ColumnSpec> Columns;
    // The number of leading columns that form the item key in DescribeTable. For example, 2 for
    // kalibr groups its rows by ObjectName/SignalName.
    size_t KeyColumns;
    // Put as is into the order by clause of ReadConfigTables, so a backup lists rows in a stable
    // order.
    const char* OrderBy;
};

const std::vector<TableSpec>& TableSpecs()
{
    // The column order here must be the schema order. ParseTableHeading rejects a heading that
    // lists the columns differently, and ApplyConfigTables and ParseRow use these positions.
    static const std::vector<TableSpec> specs{
        {"signal",
         {{"SignalName", ColumnKind::Text},
          {"DevNum", ColumnKind::Number},
          {"BlockNum", ColumnKind::Number},
          {"PropNum", ColumnKind::Number},
          {"Addr", ColumnKind::Number},
          {"Kind", ColumnKind::Number},
          {"InverseBytes", ColumnKind::Number},
          {"InverseWords", ColumnKind::Number}},
         1,
         "SignalName"},
        {"kalibr",
         {{"ObjectName", ColumnKind::Text},
          {"SignalName", ColumnKind::Text},
          {"AVal", ColumnKind::Number},
          {"FVal", ColumnKind::Number}},
         2,
         "ObjectName, SignalName, AVal"},
        {"setup", {{"ConstName", ColumnKind::Text}, {"ConstVal", ColumnKind::Text}}, 1, "ConstName"},
    };
    return specs;
}

// The table name must match exactly, including case. Any table other than the three set-up tables
// gives nullptr.
const TableSpec* FindSpec(const std::string& name)
{
    for (const TableSpec& tableSpec : TableSpecs())
        if (name == tableSpec.Name)
            return &tableSpec;
    return nullptr;
}

std::string Lower(std::string text)
{
    // Only ASCII A to Z are lowered, so the bytes of non-ASCII text pass unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    // A slash is added only when needed, so folder cfg and folder cfg/ both give cfg/name, and an
    // empty folder gives the bare name.
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Escape(const SqlVariant& value)
{
    // NULL is written as backslash N, the marker that Unescape turns back into a null value.
    return value ? EscapeField(*value) : "\\N";
}

bool Unescape(const std::string& field, SqlVariant& value)
{
    // This exact field is checked before UnescapeField, so it always reads back as NULL.
    if (field == "\\N") {
        value.reset();
        return true;
    }
    std::string text;
    if (!UnescapeField(field, text))
        return false;
    value = std::move(text);
    return true;
}

// Numbers in one form whatever the server or the hand that wrote them, so equal values compare
// equal as text. False for a text that is not a number.
bool NormalizeNumber(SqlVariant& value)
{
    // NULL stays NULL; only present values are parsed again.
    if (!value)
        return true;
    double number = 0;
    if (!TryTextToDouble(*value, number))
        return false;
    // The text is replaced by FloatToText of the parsed number, so 1.50 and 1.5 both parse to 1.5
    // and give the same text.
    value = FloatToText(number);
    return true;
}

std::string Shown(const SqlVariant& value)
{
    // Keeps NULL and the empty text apart in change lines: NULL shows as NULL, an empty text as
    // two quote marks.
    return value ? (value->empty() ? std::string("\"\"") : *value) : std::string("NULL");
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    // A line with n tabs always gives n+1 fields, empty ones included, so "a\t\tb" gives a, an
    // empty field and b.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool IsUnitFileName(const std::string& name)
{
    // The name is compared with the unit ini name of every index below UNIT_COUNT.
    for (int i = 0; i < UNIT_COUNT; ++i)
        if (name == ServiceMain::UnitIniName(i))
            return true;
    return false;
}

// Rows of a table by the text of their key columns.
std::map<std::string, std::vector<const std::vector<SqlVariant>*>> ByKey(const PlantConfig::Table& table, size_t keys)
{
    // The key joins the shown text of the first keys columns with a slash, so ObjectName A and
    // SignalName T give A/T. Rows with the same key stay grouped in table order, as pointers into
    // table.
    std::map<std::string, std::vector<const std::vector<SqlVariant>*>> grouped;
    for (const auto& row : table.Rows) {
        std::string key;
        for (size_t c = 0; c < keys && c < row.size(); ++c)
            key += (c ? "/" : "") + Shown(row[c]);
        grouped[key].push_back(&row);
    }
    return grouped;
}

std::string PointsText(const std::vector<const std::vector<SqlVariant>*>& rows)
{
    std::string text;
    for (const auto* row : rows)
        text += (text.empty() ? "(" : " (") + Shown((*row)[2]) + "; " + Shown((*row)[3]) + ")";
    return text.empty() ? "no points" : text;
}

void DescribeTable(const TableSpec& tableSpec, const PlantConfig::Table* current, const PlantConfig::Table& wanted,
                   std::vector<std::string>& lines)
{
    // A missing current table compares as empty, so every wanted key is reported as new.
    const PlantConfig::Table empty;
    const auto before = ByKey(current ? *current : empty, tableSpec.KeyColumns);
    const auto after = ByKey(wanted, tableSpec.KeyColumns);
    // This is the union of both key sets, walked in sorted order, so each item is reported once:
    // as added, removed or changed.
    std::set<std::string> keys;
    for (const auto& [key, rows] : before)
        keys.insert(key);
    for (const auto& [key, rows] : after)
        keys.insert(key);
    const std::string table = tableSpec.Name;
    for (const std::string& key : keys) {
        const auto was = before.find(key);
        const auto will = after.find(key);
        // One kalibr key holds several rows, so calibration is compared as a whole point list, and
        // any difference shows the full old and new lists.
        if (table == "kalibr") {
            const std::string old = was == before.end() ? "no points" : PointsText(was->second);
            const std::string neu = will == after.end() ? "no points" : PointsText(will->second);
            if (old != neu)
                lines.push_back("calibration " + key + " (table kalibr): " + old + " -> " + neu);
            continue;
        }
        // Every table other than kalibr is named signal or constant; setup rows appear as
        // constants.
        const std::string item = (table == "signal" ? "signal " : "constant ") + key;
        if (was == before.end()) {
            std::string values;
            for (size_t c = tableSpec.KeyColumns; c < tableSpec.Columns.size(); ++c)
                values += std::string(values.empty() ? "" : ", ") + tableSpec.Columns[c].Name + " " +
                          Shown((*will->second.front())[c]);
            lines.push_back(item + ": new (" + values + ")");
            continue;
        }
        if (will == after.end()) {
            lines.push_back(item + ": removed");
            continue;
        }
        std::string changes;
        const auto& oldRow = *was->second.front();
        const auto& newRow = *will->second.front();
        // Values compare as SqlVariant, so NULL differs from an empty text. Number columns compare
        // equal because both sides were normalized.
        for (size_t c = tableSpec.KeyColumns; c < tableSpec.Columns.size(); ++c)
            if (oldRow[c] != newRow[c])
                changes += std::string(changes.empty() ? "" : ", ") + tableSpec.Columns[c].Name + " " +
                           Shown(oldRow[c]) + " -> " + Shown(newRow[c]);
        if (!changes.empty())
            lines.push_back(item + ": " + changes);
    }
}

void DescribeFile(const PlantConfig::File* current, const PlantConfig::File& wanted, std::vector<std::string>& lines)
{
    using Key = std::pair<std::string, std::string>;
    // Settings are indexed by lowered section and key, so [Main] Port matches [main] port. When a
    // key appears twice, emplace keeps the first one.
    const auto index = [](const PlantConfig::File* file) {
        std::map<Key, const PlantConfig::Setting*> settings;
        if (file)
            for (const auto& s : file->Settings)
                settings.emplace(Key{Lower(s.Section), Lower(s.Key)}, &s);
        return settings;
    };
    const auto before = index(current);
    const auto after = index(&wanted);
    if (!current)
        lines.push_back(wanted.Name + ": new file");
    const auto name = [&](const PlantConfig::Setting& s) {
        std::string text = wanted.Name + " [" + s.Section + "] " + s.Key;
        const size_t suffix = std::string(kCalibrationSuffix).size();
        // A section ending in kCalibrationSuffix, in any case, gets its name without the suffix
        // added to the line.
        if (EndsWith(Lower(s.Section), kCalibrationSuffix))
            text += " (calibration of " + s.Section.substr(0, s.Section.size() - suffix) + ")";
        return text;
    };
    // In the wanted file's order, then what only the current file has.
    for (const auto& s : wanted.Settings) {
        const auto was = before.find(Key{Lower(s.Section), Lower(s.Key)});
        if (was == before.end())
            lines.push_back(name(s) + ": (none) -> " + s.Value);
        else if (was->second->Value != s.Value)
            lines.push_back(name(s) + ": " + was->second->Value + " -> " + s.Value);
    }
    // Settings that only the current file has are listed as removed, since ApplyConfigFiles writes
    // only the wanted settings besides the kept login.
    if (current)
        for (const auto& s : current->Settings)
            if (after.find(Key{Lower(s.Section), Lower(s.Key)}) == after.end())
                lines.push_back(name(s) + ": " + s.Value + " -> (removed)");
}

bool ParseTableHeading(const std::string& rest, PlantConfig::Table& table, const TableSpec*& tableSpec,
                       std::string& error)
{
    // The heading text is "NAME: col col ...". Without a colon the whole rest becomes the name,
    // and the heading is refused.
    const size_t colon = rest.find(':');
    table.Name = rest.substr(0, colon);
    tableSpec = FindSpec(table.Name);
    if (tableSpec == nullptr || colon == std::string::npos) {
        error = "table \"" + table.Name + "\" is not a set-up table";
        return false;
    }
    // Columns are split on whitespace and must equal the spec's names in count and in order.
    std::istringstream columns(rest.substr(colon + 1));
    std::string column;
    while (columns >> column)
        table.Columns.push_back(column);
    bool same = table.Columns.size() == tableSpec->Columns.size();
    for (size_t c = 0; same && c < table.Columns.size(); ++c)
        same = table.Columns[c] == tableSpec->Columns[c].Name;
    if (!same) {
        error = "the columns of table " + table.Name + " are not those of the schema";
        return false;
    }
    return true;
}

bool ParseRow(const std::string& line, const TableSpec& tableSpec, std::vector<SqlVariant>& row, std::string& error)
{
    const std::vector<std::string> fields = SplitTabs(line);
    // The field count must match exactly, so a row with one tab too many fails here.
    if (fields.size() != tableSpec.Columns.size()) {
        error = "a row of table " + std::string(tableSpec.Name) + " needs " + std::to_string(tableSpec.Columns.size()) +
                " fields";
        return false;
    }
    for (size_t c = 0; c < fields.size(); ++c) {
        SqlVariant value;
        if (!Unescape(fields[c], value)) {
            error = "bad escape in a field";
            return false;
        }
        // Number fields are normalized so that parsed rows compare as text with rows read from the
        // server; a NULL passes.
        if (tableSpec.Columns[c].Kind == ColumnKind::Number && !NormalizeNumber(value)) {
            error = std::string(tableSpec.Columns[c].Name) + " \"" + *value + "\" is not a number";
            return false;
        }
        row.push_back(std::move(value));
    }
    // Signal names become column names in statements.
    for (size_t c = 0; c < tableSpec.Columns.size(); ++c) {
        // A SignalName must be present and pass IsSafeSignalName, so a NULL name is refused as
        // well.
        if (std::string(tableSpec.Columns[c].Name) == "SignalName" && (!row[c] || !IsSafeSignalName(*row[c]))) {
            error = "signal name \"" + Shown(row[c]) + "\" refused: Latin letters, digits and \"_\" only";
            return false;
        }
    }
    return true;
}

} // namespace

// Returns the first file with exactly this name, or nullptr. ParsePlantConfig uses it to refuse a
// file that appears twice.
const PlantConfig::File* PlantConfig::FindFile(const std::string& name) const
{
    for (const File& file : Files)
        if (file.Name == name)
            return &file;
    return nullptr;
}

// Returns the first table with exactly this name, or nullptr. ParsePlantConfig uses it to refuse a
// table that appears twice.
const PlantConfig::Table* PlantConfig::FindTable(const std::string& name) const
{
    for (const Table& table : Tables)
        if (table.Name == name)
            return &table;
    return nullptr;
}

// A key containing password counts in any section. In the mysql section, ignoring case, hostname,
// login, database and keys starting with ssl or tls also count. So [MySQL] SslCa is a login key,
// and [Main] Login is not.
bool IsLoginKey(const std::string& section, const std::string& key)
{
    const std::string k = Lower(key);
    if (k.find("password") != std::string::npos)
        return true;
    if (Lower(section) != "mysql")
        return false;
    return k == "hostname" || k == "login" || k == "database" || k.rfind("ssl", 0) == 0 || k.rfind("tls", 0) == 0;
}

bool IsConfigFileName(const std::string& name)
{
    // The main settings file and each unit's ini file are always accepted.
    if (name == kMainSettingsFileName || IsUnitFileName(name))
        return true;
    // A timeout file needs a name longer than the ending that does not start with a dot:
    // PU1SET.INI passes, while SET.INI and .XSET.INI do not.
    if (!EndsWith(name, kTimeoutFileEnding) || name.size() == std::string(kTimeoutFileEnding).size() ||
        name.front() == '.')
        return false;
    // Only these ASCII characters are allowed, so names with a slash or a space are refused.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':' || c == '+';
    });
}

PlantConfig::File ConfigFileOf(const IniFile& ini, const std::string& name)
{
    PlantConfig::File file;
    file.Name = name;
    // Only the main settings file drops login keys; unit files and timeout files are copied whole.
    const bool main = name == kMainSettingsFileName;
    for (const std::string& section : ini.SectionNames())
        for (const std::string& key : ini.KeyNames(section))
            if (!main || !IsLoginKey(section, key))
                file.Settings.push_back({section, key, ini.ReadString(section, key, "")});
    return file;
}

bool ReadConfigFile(const std::string& path, const std::string& name, PlantConfig::File& file, std::string& error)
{
    // IniFile reports a failure through LastError, not from its constructor.
    const IniFile ini(path);
    if (!ini.LastError().empty()) {
        error = ini.LastError();
        return false;
    }
    file = ConfigFileOf(ini, name);
    return true;
}

bool ReadConfigFiles(const std::string& folder, PlantConfig& config, std::string& error)
{
    // The backup order is the main file, then the unit files by index, then the timeout files
    // sorted by name.
    std::vector<std::string> names{kMainSettingsFileName};
    for (int i = 0; i < UNIT_COUNT; ++i)
        names.push_back(ServiceMain::UnitIniName(i));
    std::vector<std::string> timeouts;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (EndsWith(name, kTimeoutFileEnding) && IsConfigFileName(name) && entry.is_regular_file(ec))
            timeouts.push_back(name);
    }
    // A folder that cannot be listed yields no entries and leaves ec set, which is reported here.
    if (ec) {
        error = "cannot list " + folder + ": " + ec.message();
        return false;
    }
    std::sort(timeouts.begin(), timeouts.end());
    names.insert(names.end(), timeouts.begin(), timeouts.end());
    config.Files.clear();
    for (const std::string& name : names) {
        const std::string path = InFolder(folder, name);
        // Files missing from the folder are skipped, not treated as errors.
        if (!std::filesystem::exists(path, ec))
            continue;
        PlantConfig::File file;
        if (!ReadConfigFile(path, name, file, error))
            return false;
        config.Files.push_back(std::move(file));
    }
    return true;
}

bool ReadConfigTables(Database& db, PlantConfig& config, std::string& error)
{
    std::vector<PlantConfig::Table> tables;
    // Columns are selected by name in spec order, so each row lines up with the spec whatever the
    // table's own layout.
    for (const TableSpec& tableSpec : TableSpecs()) {
        PlantConfig::Table table;
        table.Name = tableSpec.Name;
        std::string sql = "select ";
        for (size_t c = 0; c < tableSpec.Columns.size(); ++c) {
            table.Columns.push_back(tableSpec.Columns[c].Name);
            sql += std::string(c ? ", " : "") + tableSpec.Columns[c].Name;
        }
        sql += std::string(" from `") + tableSpec.Name + "` order by " + tableSpec.OrderBy;
        SqlResult result;
        if (db.Select(sql, result) != SqlStatus::Ok) {
            error = "cannot read table " + table.Name + ": " + db.LastError();
            return false;
        }
        for (auto& row : result.Rows) {
            for (size_t c = 0; c < tableSpec.Columns.size() && c < row.size(); ++c)
                if (tableSpec.Columns[c].Kind == ColumnKind::Number)
                    NormalizeNumber(row[c]); // a value the server gives is a number
            table.Rows.push_back(std::move(row));
        }
        tables.push_back(std::move(table));
    }
    // Tables are assigned only after all three reads succeed, so a failure leaves config.Tables
    // unchanged.
    config.Tables = std::move(tables);
    return true;
}

std::string FormatPlantConfig(const PlantConfig& config)
{
    // The text is the heading with the format, a Written line and two comment lines. Then come the
    // file blocks of [section] and key=value lines, the table blocks of tab-separated rows, and
    // the end line.
    std::string text = kHeading + std::to_string(kPlantConfigFormat) + "\n";
    text += kWrittenPrefix + config.Written + "\n";
    text += "# Restore: orvex-settings restore FOLDER FILE (shows the changes), then with --apply.\n"
            "# The database login of the computer is not part of it.\n";
    for (const auto& file : config.Files) {
        text += "\n" + std::string(kFileBlock) + file.Name + "\n";
        std::string section;
        bool first = true;
        for (const auto& s : file.Settings) {
            // A section line is written only when the section changes, ignoring case, so the
            // settings of one section share one heading.
            if (first || Lower(s.Section) != Lower(section))
                text += "[" + s.Section + "]\n";
            first = false;
            section = s.Section;
            text += s.Key + "=" + s.Value + "\n";
        }
    }
    for (const auto& table : config.Tables) {
        text += "\n" + std::string(kTableBlock) + table.Name + ":";
        for (const auto& column : table.Columns)
            text += " " + column;
        text += "\n";
        for (const auto& row : table.Rows) {
            for (size_t c = 0; c < row.size(); ++c)
                text += (c ? "\t" : "") + Escape(row[c]);
            text += "\n";
        }
    }
    text += "\n" + std::string(kEndLine) + "\n";
    return text;
}

bool ParsePlantConfig(const std::string& text, PlantConfig& config, std::string& error)
{
    // config is reset first; on failure it holds whatever was read before the bad line.
    config = PlantConfig{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool ended = false;
    PlantConfig::File* file = nullptr;
    PlantConfig::Table* table = nullptr;
    const TableSpec* tableSpec = nullptr;
    std::string section;
    const auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // A trailing carriage return is dropped, so a backup saved with CRLF line ends parses the
        // same way.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line must be the heading with exactly the known format number.
        if (number == 1) {
            int32_t format = 0;
            if (line.rfind(kHeading, 0) != 0 || !TryTextToInt(line.substr(std::string(kHeading).size()), format))
                return fail("not an ORVEX configuration backup");
            if (format != kPlantConfigFormat)
                return fail("format " + std::to_string(format) + " is not known to this version (it reads format " +
                            std::to_string(kPlantConfigFormat) + ")");
            continue;
        }
        // After the end line, only blank lines or comment lines may follow.
        if (ended) {
            if (line.find_first_not_of(" \t") != std::string::npos && line[0] != '#')
                return fail("text after \"=== end\"");
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        // A Written line counts only before any file or table block is opened.
        if (line.rfind(kWrittenPrefix, 0) == 0 && !file && !table) {
            config.Written = line.substr(std::string(kWrittenPrefix).size());
            continue;
        }
        if (line == kEndLine) {
            ended = true;
            continue;
        }
        if (line.rfind(kFileBlock, 0) == 0) {
            const std::string name = line.substr(std::string(kFileBlock).size());
            if (!IsConfigFileName(name))
                return fail("\"" + name + "\" is not a settings file of the service");
            if (config.FindFile(name))
                return fail(name + " appears twice");
            // Opening a file block closes any table block. The section is cleared, so a key before
            // the first [section] is refused.
            table = nullptr;
            config.Files.push_back(PlantConfig::File{name, {}});
            // The pointer into config.Files is reset each time a new file block is pushed, so it
            // never refers to a reallocated vector.
            file = &config.Files.back();
            section.clear();
            continue;
        }
        if (line.rfind(kTableBlock, 0) == 0) {
            PlantConfig::Table heading;
            // ParseTableHeading sets tableSpec, which ParseRow then uses for every row of this
            // block.
            if (!ParseTableHeading(line.substr(std::string(kTableBlock).size()), heading, tableSpec, error))
                return fail(error);
            if (config.FindTable(heading.Name))
                return fail("table " + heading.Name + " appears twice");
            file = nullptr;
            config.Tables.push_back(std::move(heading));
            table = &config.Tables.back();
            continue;
        }
        // This is checked after the known block prefixes, so any other line starting with "=== "
        // fails here rather than being read as a setting or a row.
        if (line.rfind(kBlockPrefix, 0) == 0)
            return fail("unknown block \"" + line + "\"");
        if (file) {
            // The text between the brackets becomes the section as is, without trimming.
            if (line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
                continue;
            }
            const size_t equals = line.find('=');
            // A setting needs an earlier section and a non-empty key, so "=5" or a line without
            // "=" fails.
            if (section.empty() || equals == std::string::npos || equals == 0)
                return fail("expected \"[section]\" or \"key=value\"");
            PlantConfig::Setting setting{section, line.substr(0, equals), line.substr(equals + 1)};
            // A login someone typed into the file is not taken over.
            if (file->Name == kMainSettingsFileName && IsLoginKey(setting.Section, setting.Key))
                continue;
            file->Settings.push_back(std::move(setting));
            continue;
        }
        if (table) {
            std::vector<SqlVariant> row;
            if (!ParseRow(line, *tableSpec, row, error))
                return fail(error);
            table->Rows.push_back(std::move(row));
            continue;
        }
        return fail("a line outside any file or table");
    }
    // Input with no lines at all, not even the heading, is reported as empty.
    if (number == 0)
        return fail("empty file");
    // Without the end line the backup is refused, even when every block before it parsed.
    if (!ended) {
        error = "incomplete: the line \"=== end\" is missing";
        return false;
    }
    return true;
}

std::vector<std::string> DescribeChanges(const PlantConfig& current, const PlantConfig& wanted)
{
    std::vector<std::string> lines;
    // Files come first, in the wanted backup's order, then tables. Files and tables that only the
    // current config has are not listed.
    for (const auto& file : wanted.Files)
        DescribeFile(current.FindFile(file.Name), file, lines);
    for (const auto& table : wanted.Tables)
        if (const TableSpec* tableSpec = FindSpec(table.Name))
            DescribeTable(*tableSpec, current.FindTable(table.Name), table, lines);
    return lines;
}

bool ApplyConfigTables(Database& db, const PlantConfig& wanted, std::string& error)
{
    // A backup without tables leaves the database untouched.
    if (wanted.Tables.empty())
        return true;
    // All deletes and inserts are sent inside one transaction, so a refused statement can be
    // rolled back.
    std::vector<std::string> statements{"START TRANSACTION"};
    for (const auto& table : wanted.Tables) {
        const TableSpec* tableSpec = FindSpec(table.Name);
        if (tableSpec == nullptr || table.Columns.size() != tableSpec->Columns.size()) {
            error = "table " + table.Name + " refused";
            return false;
        }
        // Each table is emptied before its rows go in, so a table block without rows empties the
        // table.
        statements.push_back(std::string("delete from `") + tableSpec->Name + "`");
        std::string columns;
        for (size_t c = 0; c < tableSpec->Columns.size(); ++c)
            columns += std::string(c ? ", " : "") + tableSpec->Columns[c].Name;
        // Rows go in batches of kRowsPerInsert, so 450 rows give inserts of 200, 200 and 50.
        for (size_t first = 0; first < table.Rows.size(); first += kRowsPerInsert) {
            std::string sql = std::string("insert into `") + tableSpec->Name + "` (" + columns + ") values ";
            for (size_t r = first; r < std::min(table.Rows.size(), first + kRowsPerInsert); ++r) {
                const auto& row = table.Rows[r];
                sql += r == first ? "(" : ", (";
                for (size_t c = 0; c < tableSpec->Columns.size(); ++c) {
                    std::string value = "NULL";
                    double number = 0;
                    // Missing or NULL fields are written as NULL.
                    if (c < row.size() && row[c]) {
                        if (tableSpec->Columns[c].Kind == ColumnKind::Text)
                            value = SqlQuote(*row[c]);
                        else if (TryTextToDouble(*row[c], number))
                            value = SqlFloat(number);
                    }
                    sql += (c ? ", " : "") + value;
                }
                sql += ")";
            }
            statements.push_back(std::move(sql));
        }
    }
    statements.push_back("COMMIT");
    for (const std::string& statement : statements) {
        // The first refused statement stops the run, and ROLLBACK is sent only while the
        // connection is still up.
        if (db.Execute(statement) != SqlStatus::Ok) {
            error = "the database refused the restore, nothing changed: " + db.LastError();
            if (db.Connected())
                db.Execute("ROLLBACK");
            return false;
        }
    }
    return true;
}

bool ApplyConfigFiles(const std::string& folder, const PlantConfig& wanted, std::string& error)
{
    for (const auto& file : wanted.Files) {
        // The name is checked again here, so only the service's own settings file names are
        // written in folder.
        if (!IsConfigFileName(file.Name)) {
            error = file.Name + " refused";
            return false;
        }
        const bool main = file.Name == kMainSettingsFileName;
        const std::string path = InFolder(folder, file.Name);
        // The main settings file is opened with kSecretFileMode; the other files are opened
        // without a mode.
        IniFile ini(path, main ? std::optional<mode_t>(kSecretFileMode) : std::nullopt);
        if (!ini.LastError().empty()) {
            error = ini.LastError();
            return false;
        }
        std::vector<PlantConfig::Setting> kept;
        // The current login keys are read before the file is cleared, so the restore keeps this
        // computer's database login.
        if (main)
            for (const std::string& section : ini.SectionNames())
                for (const std::string& key : ini.KeyNames(section))
                    if (IsLoginKey(section, key))
                        kept.push_back({section, key, ini.ReadString(section, key, "")});
        // With nothing to write, the file is replaced by an empty one through ReplaceFile, without
        // going through IniFile.
        if (kept.empty() && file.Settings.empty()) {
            if (!ReplaceFile(path, "", main ? kSecretFileMode : 0644, true, error))
                return false;
            continue;
        }
        ini.BeginUpdate();
        // The whole text is cleared, so settings that the backup lacks are dropped from the file.
        ini.SetText("");
        // The login first: where the service writes it too, so a restored file reads the same.
        for (const auto& s : kept)
            ini.WriteString(s.Section, s.Key, s.Value);
        bool written = true;
        for (const auto& s : file.Settings)
            written = ini.WriteString(s.Section, s.Key, s.Value) && written;
        if (!written || !ini.EndUpdate()) {
            error = "cannot write " + path + ": " + ini.LastError();
            return false;
        }
    }
    return true;
}

} // namespace orvex
