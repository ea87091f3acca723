/*
 * Backs up and restores a plant's configuration, meaning the settings files of a folder together
 * with the set-up tables of its database, as one text file. Both commands log in with the folder's
 * main settings file through OpenDatabase, then read the present state with ReadCurrent. Backup
 * stamps that state and writes it out. Restore parses the file, prints DescribeChanges between the
 * present and wanted states and, only with apply, writes the tables and then the files.
 * RunningPrograms guards the apply path, so that the folder's service and control program are not
 * running during a restore.
 */
#include "BackupCommand.h"

#include "DateTime.h"
#include "Database.h"
#include "FileWrite.h"
#include "LinkClient.h"
#include "PlantBackup.h"
#include "ProcessList.h"
#include "ServiceSettings.h"
#include "Utils.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace orvex {

namespace {

// Owner read-write and everyone else read-only, passed to ReplaceFile as the backup file's mode.
constexpr mode_t kBackupFileMode = 0644;
constexpr const char* kServiceProgram = "ORVEX_Service";
constexpr const char* kControlProgram = "ORVEXCTRL";

// Joins without doubling the slash: ("/opt/x", "a") and ("/opt/x/", "a") both give "/opt/x/a". An
// empty folder gives the bare name, which is then relative to the working directory.
std::string InFolder(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Opens the database with folder's own login.
bool OpenDatabase(const std::string& folder, Database& db, std::ostream& err)
{
    ServiceSettings settings;
    const std::string path = InFolder(folder, kMainSettingsFileName);
    if (!settings.LoadSettings(path)) {
        err << "orvex-settings: cannot read the database login in " << path << "\n";
        return false;
    }
    // Only host, login and password come from the file; the database name is whatever db was
    // constructed with.
    SetConnectionParam(db.Params, "HostName", settings.HostName);
    SetConnectionParam(db.Params, "User_Name", settings.Login);
    SetConnectionParam(db.Params, "Password", settings.Password);
    if (!db.Open()) {
        err << "orvex-settings: cannot connect to the database at " << settings.HostName << ": " << db.LastError()
            << "\n";
        return false;
    }
    return true;
}

// The settings files are read first and the tables only if that succeeded; whichever read fails
// leaves its text in error for the single message.
bool ReadCurrent(const std::string& folder, Database& db, PlantConfig& config, std::ostream& err)
{
    std::string error;
    if (!ReadConfigFiles(folder, config, error) || !ReadConfigTables(db, config, error)) {
        err << "orvex-settings: " << error << "\n";
        return false;
    }
    return true;
}

std::string NowText()
{
    // Stored in Written and shown again by restore as the backup's date.
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", SystemClock().Now());
}

} // namespace

std::string RunningPrograms(const std::string& folder)
{
    std::error_code ec;
    // Symlinks and ".." are resolved so that the program paths built below are in resolved form;
    // on failure the folder is used as given.
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    const std::string base = ec ? folder : real.string();
    std::string running;
    for (const char* program : {kServiceProgram, kControlProgram}) {
        const std::string path = InFolder(base, program);
        // Every matching process is listed, joined by ", ", e.g. "ORVEX_Service (process 123),
        // ORVEXCTRL (process 456)".
        for (const pid_t pid : FindProcesses(path))
            running += std::string(running.empty() ? "" : ", ") + program + " (process " + std::to_string(pid) + ")";
    }
    // A service that answers on this user's link endpoint from that very file runs too.
    const std::string service = InFolder(base, kServiceProgram);
    // Tried only when no process was found by path, so one running service is not reported twice.
    if (running.empty() && LinkClient(LinkEndpointName(::getuid()), service).FindLinkEndpoint())
        running = std::string(kServiceProgram) + " (link endpoint " + LinkEndpointName(::getuid()) + ")";
    return running;
}

int RunBackupCommand(const std::string& folder, const std::string& file, const std::string& databaseName,
                     std::ostream& out, std::ostream& err)
{
    Database db(databaseName);
    if (!OpenDatabase(folder, db, err))
        return kSettingsFailed;
    PlantConfig config;
    if (!ReadCurrent(folder, db, config, err))
        return kSettingsFailed;
    // Set only after a successful read, so the stamp belongs to the state written below.
    config.Written = NowText();
    std::string error;
    if (!ReplaceFile(file, FormatPlantConfig(config), kBackupFileMode, true, error)) {
        err << "orvex-settings: " << error << "\n";
        return kSettingsFailed;
    }
    size_t rows = 0;
    // Only for the summary line: tables of 3 and 5 rows report 8 rows of 2 tables.
    for (const auto& table : config.Tables)
        rows += table.Rows.size();
    out << "orvex-settings: " << config.Files.size() << " settings files and " << rows << " rows of "
        << config.Tables.size() << " tables written to " << file << "\n";
    return kSettingsOk;
}

int RunRestoreCommand(const std::string& folder, const std::string& file, bool apply, const std::string& databaseName,
                      std::ostream& out, std::ostream& err)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << "orvex-settings: cannot read " << file << "\n";
        return kSettingsFailed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    PlantConfig wanted;
    std::string error;
    if (!ParsePlantConfig(text.str(), wanted, error)) {
        err << "orvex-settings: " << file << ": " << error << "\n";
        return kSettingsFailed;
    }
    std::error_code ec;
    // Checked before any database work, so a wrong folder fails with its own message rather than
    // as an unreadable settings file.
    if (!std::filesystem::is_directory(folder, ec)) {
        err << "orvex-settings: " << folder << " is not a folder\n";
        return kSettingsFailed;
    }
    // Checked first, so that a refused restore reads nothing from the database either.
    if (apply) {
        const std::string running = RunningPrograms(folder);
        if (!running.empty()) {
            err << "orvex-settings: not restored: " << running << " runs from " << folder
                << ". Stop the control program (systemctl --user stop orvexctrl) and close the service "
                   "(its window's close bar), then run the restore again.\n";
            return kSettingsFailed;
        }
    }
    Database db(databaseName);
    if (!OpenDatabase(folder, db, err))
        return kSettingsFailed;
    PlantConfig current;
    if (!ReadCurrent(folder, db, current, err))
        return kSettingsFailed;
    // An empty list ends the run as a success before any write, with or without apply.
    const std::vector<std::string> changes = DescribeChanges(current, wanted);
    out << "Restore of " << file << " (written " << (wanted.Written.empty() ? "?" : wanted.Written) << ") into "
        << folder << ":\n";
    for (const std::string& line : changes)
        out << "  " << line << "\n";
    if (wanted.Tables.empty())
        out << "  (the backup holds no tables: the database's set-up tables stay as they are)\n";
    out << "  (the database login of " << folder << " stays as it is)\n";
    if (changes.empty()) {
        out << "Nothing to change.\n";
        return kSettingsOk;
    }
    // Without apply, listing the changes is the whole result and still counts as success.
    if (!apply) {
        out << changes.size() << " changes shown; nothing was changed. Run again with --apply to make them.\n";
        return kSettingsOk;
    }
    // Once more just before the change: a service started meanwhile must not see half of it.
    if (const std::string running = RunningPrograms(folder); !running.empty()) {
        err << "orvex-settings: not restored: " << running << " started meanwhile\n";
        return kSettingsFailed;
    }
    // The files are all readable (read above); the folder must take new ones before the tables
    // change, so that a refused file cannot leave the tables restored alone.
    if (::access(folder.c_str(), W_OK) != 0) {
        err << "orvex-settings: cannot write into " << folder << "\n";
        return kSettingsFailed;
    }
    // Tables are applied before files, and the files only when the tables succeeded; either error
    // goes out as one message.
    if (!ApplyConfigTables(db, wanted, error) || !ApplyConfigFiles(folder, wanted, error)) {
        err << "orvex-settings: " << error << "\n";
        return kSettingsFailed;
    }
    out << changes.size() << " changes made.\n";
    return kSettingsOk;
}

} // namespace orvex
