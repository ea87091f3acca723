#include "ExportCommand.h"

#include "Database.h"
#include "RecordExport.h"
#include "RecordTables.h"
#include "ViewerLogin.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace orvex {

namespace {

struct ExportArguments {
    std::string SettingsFolder;
    std::string Table;
    std::string From;
    std::string To;
    std::string Columns;
    std::string OutFile;
    std::string Database;
    bool Help = false;
};

std::vector<std::string> SplitColumns(const std::string& list)
{
    std::vector<std::string> names;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
        names.push_back(name);
    if (!list.empty() && list.back() == ',')
        names.emplace_back();  // an empty last name is refused like any unknown one
    return names;
}

// False with error for an unknown option, a missing value or a missing required option.
bool ParseArguments(const std::vector<std::string>& args, ExportArguments& parsed, std::string& error)
{
    const std::map<std::string, std::string*> options = {
        {"--settings", &parsed.SettingsFolder}, {"--table", &parsed.Table},     {"--from", &parsed.From},
        {"--to", &parsed.To},                   {"--columns", &parsed.Columns}, {"--out", &parsed.OutFile},
        {"--database", &parsed.Database},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            parsed.Help = true;
            return true;
        }
        const auto option = options.find(args[i]);
        if (option == options.end()) {
            error = "unknown argument " + args[i];
            return false;
        }
        if (i + 1 >= args.size()) {
            error = args[i] + " needs a value";
            return false;
        }
        *option->second = args[++i];
    }
    for (const char* required : {"--settings", "--table", "--from", "--to"})
        if (options.at(required)->empty()) {
            error = std::string(required) + " is required";
            return false;
        }
    return true;
}

int ExportTo(Database& db, const RecordRequest& request, std::ostream& target, std::ostream& err)
{
    std::string error;
    if (ExportRecordsCsv(db, request, target, error) != SqlStatus::Ok || !target.flush()) {
        err << "orvex-export: " << (error.empty() ? "write failed" : error) << "\n";
        return kExportFailed;
    }
    return kExportOk;
}

} // namespace

std::string ExportUsage()
{
    return "usage: orvex-export --settings DIR --table NAME --from \"yyyy-mm-dd hh:nn\" --to \"yyyy-mm-dd hh:nn\"\n"
           "                    [--columns A,B,...] [--out FILE] [--database NAME]\n"
           "\n"
           "Writes the rows of a record table (paf_data, pu1, pu2, pu3, pug, pkn, hoursum) whose\n"
           "RecMoment lies in the range, both ends included (the whole minute of --to), in time\n"
           "order, as CSV to standard output or FILE. The first line names the fields: RecMoment and\n"
           "the columns (every column of numbers without --columns).\n"
           "\n"
           "CSV for spreadsheets set to the Russian locale: fields are separated by \";\" and numbers\n"
           "carry \",\" as the decimal mark (12,5), so they open as numbers; RecMoment is written as\n"
           "\"yyyy-mm-dd hh:nn:ss\"; an empty field is a missing value; lines end with LF.\n"
           "\n"
           "The database login is read from DIR/ORVEXVIEW.INI, or else from the service's\n"
           "DIR/ORVEX_Service.INI (never written); its HostName may list several servers, tried in\n"
           "order. --database names the plant's database (else the file's [MySQL] Database, orvex).\n"
           "A table or column that does not exist is refused.\n"
           "Exit status: 0 done, 1 refused name or database/file error, 2 bad command line.\n";
}

int RunExportCommand(const std::vector<std::string>& args, const std::string& databaseName, std::ostream& out,
                     std::ostream& err)
{
    ExportArguments parsed;
    std::string error;
    if (!ParseArguments(args, parsed, error)) {
        err << "orvex-export: " << error << "\n" << ExportUsage();
        return kExportUsageError;
    }
    if (parsed.Help) {
        out << ExportUsage();
        return kExportOk;
    }
    RecordRequest request;
    request.Table = parsed.Table;
    if (!parsed.Columns.empty())
        request.Columns = SplitColumns(parsed.Columns);
    if (!ParseMomentText(parsed.From, request.Range.From) || !ParseMomentText(parsed.To, request.Range.To)) {
        err << "orvex-export: --from and --to take \"yyyy-mm-dd hh:nn\"\n";
        return kExportUsageError;
    }
    // The minute of --to counts whole, also for rows stamped within it (the journal's).
    if (parsed.To.size() == std::string("yyyy-mm-dd hh:nn").size())
        request.Range.To = AddSeconds(request.Range.To, 59);
    if (request.Range.To < request.Range.From) {
        err << "orvex-export: --to lies before --from\n";
        return kExportUsageError;
    }
    ViewerLogin login;
    if (!LoadViewerLogin(parsed.SettingsFolder, login, error)) {
        err << "orvex-export: " << error << "\n";
        return kExportFailed;
    }
    // --database, else the caller's name, else the plant the settings name.
    Database db(!parsed.Database.empty() ? parsed.Database : !databaseName.empty() ? databaseName : login.Database);
    ApplyLogin(db, login);
    if (!db.Open()) {
        err << "orvex-export: cannot connect to the database at " << login.HostName << ": " << db.LastError() << "\n";
        return kExportFailed;
    }
    // The names are checked before a file is made, so a refused name leaves none behind.
    std::vector<std::string> checked;
    if (CheckColumns(db, request.Table, request.Columns, checked, error) != SqlStatus::Ok) {
        err << "orvex-export: " << error << "\n";
        return kExportFailed;
    }
    if (parsed.OutFile.empty())
        return ExportTo(db, request, out, err);
    // Written under a temporary name and renamed when whole, so a report never reads half a file.
    const std::string partPath = parsed.OutFile + ".part";
    std::ofstream file(partPath, std::ios::binary | std::ios::trunc);
    int result = file ? ExportTo(db, request, file, err) : kExportFailed;
    file.close();
    std::error_code ec;
    if (result == kExportOk && (!file || (std::filesystem::rename(partPath, parsed.OutFile, ec), ec)))
        result = kExportFailed;
    if (result != kExportOk) {
        err << "orvex-export: " << parsed.OutFile << " not written\n";
        std::filesystem::remove(partPath, ec);
    }
    return result;
}

} // namespace orvex
