#pragma once
// Everything that configures one plant, as one text file: the service's settings files (the
// database login left out), the unit files, the port time-out files and the set-up tables
// (signal plan, calibration points, named constants). The text is line-oriented and keeps the
// order of the files and tables, so two backups compare with diff.
//
// Format 1:
//   ORVEX plant configuration, format 1
//   Written: yyyy-mm-dd hh:nn:ss
//   === file puf.INI              then "[section]" and "key=value" lines as in the file
//   === table signal: SignalName DevNum ...   then one row a line, fields split by tabs
//                                  (\N is NULL; \\ \t \n \r escape those characters)
//   === end                        the last line: a file without it is incomplete
// Lines starting with "#" and blank lines are comments.

#include "ServiceContext.h"

#include <string>
#include <vector>

namespace orvex {

class Database;
class IniFile;

inline constexpr int kPlantConfigFormat = 1;

struct PlantConfig {
    struct Setting {
        std::string Section;
        std::string Key;
        std::string Value;
    };
    struct File {
        std::string Name; // a name of the program folder, never a path
        std::vector<Setting> Settings;
    };
    struct Table {
        std::string Name;
        std::vector<std::string> Columns;
        std::vector<std::vector<SqlVariant>> Rows;
    };

    std::string Written; // "yyyy-mm-dd hh:nn:ss"
    std::vector<File> Files;
    // Empty when the database could not be read: a restore then leaves the tables alone.
    std::vector<Table> Tables;

    const File* FindFile(const std::string& name) const;
    const Table* FindTable(const std::string& name) const;
};

// The main settings file's name beside the service.
inline constexpr const char* kMainSettingsFileName = "ORVEX_Service.INI";

// Whether a key of the main settings file is the database login of its computer (HostName,
// Login, Password, Database, and every key naming a password or TLS file): never in a backup,
// never changed by a restore.
bool IsLoginKey(const std::string& section, const std::string& key);

// Whether name is one of the settings files a backup holds: the main file, the six unit files
// or a port time-out file ("<port>SET.INI" of Latin letters, digits and "_-.:+", as the names
// of serial devices and their stable links are made; never a path).
bool IsConfigFileName(const std::string& name);

// A settings file as a backup holds it (the main file without its login keys).
PlantConfig::File ConfigFileOf(const IniFile& ini, const std::string& name);
// The same read from path. False with error when the file exists but cannot be read.
bool ReadConfigFile(const std::string& path, const std::string& name, PlantConfig::File& file, std::string& error);

// Every settings file of folder: the main file, the unit files, then the time-out files sorted
// by name. A file that does not exist is left out.
bool ReadConfigFiles(const std::string& folder, PlantConfig& config, std::string& error);

// The set-up tables (signal, kalibr, setup) with the columns of the schema, in key order.
bool ReadConfigTables(Database& db, PlantConfig& config, std::string& error);

std::string FormatPlantConfig(const PlantConfig& config);
// False with error (naming the line) for a text that is not a whole backup of a known format,
// or that names a file, table or column a backup cannot hold, or a number column with a
// value that is not a number.
bool ParsePlantConfig(const std::string& text, PlantConfig& config, std::string& error);

// What a restore of wanted over current would change, one line per setting, signal,
// calibration and constant, naming each. Files or tables wanted does not hold are not compared.
std::vector<std::string> DescribeChanges(const PlantConfig& current, const PlantConfig& wanted);

// Replaces the set-up tables by wanted's in one transaction (nothing when wanted holds no
// tables). False with error after a rollback.
bool ApplyConfigTables(Database& db, const PlantConfig& wanted, std::string& error);

// Replaces every file wanted holds, each atomically; the main file keeps folder's own login
// keys and mode 0600. False with error at the first file that could not be written.
bool ApplyConfigFiles(const std::string& folder, const PlantConfig& wanted, std::string& error);

} // namespace orvex
