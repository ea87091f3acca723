/*
 * Runs the orvex-export command line. It parses the arguments into ExportArguments, checks the
 * time range and the step choice, loads the login from the settings folder, opens the database and
 * checks the table and columns. It then either rebuilds the hourly ranges or writes CSV rows or
 * steps, to the output stream or to a whole file. Command-line mistakes return kExportUsageError
 * with the usage text on err. Login, database and write failures return kExportFailed. Names are
 * checked before any file is created, so a refused name leaves no file behind.
 */
#include "ExportCommand.h"

#include "Database.h"
#include "HourRebuild.h"
#include "RecordExport.h"
#include "RecordTables.h"
#include "StepExport.h"
#include "ViewerLogin.h"
#include "WholeFile.h"

#include <map>
#include <sstream>

namespace orvex {

namespace {

// Each option value is kept as raw text, and empty means not given. An option given an empty value
// therefore counts as absent: an empty --table fails the required check.
struct ExportArguments {
    std::string SettingsFolder;
    std::string Table;
    std::string From;
    std::string To;
    std::string Columns;
    std::string OutFile;
    std::string Step;
    std::string Aggregates;
    std::string ShiftStart;
    std::string ShiftHours;
    bool RebuildHours = false;
    bool Describe = false;
    std::string Database;
    bool Help = false;
};

std::vector<std::string> SplitColumns(const std::string& list)
{
    std::vector<std::string> names;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        // "A, B" as typed in a shell: the spaces around a name are not part of it.
        const auto first = name.find_first_not_of(' ');
        const auto last = name.find_last_not_of(' ');
        names.push_back(first == std::string::npos ? std::string() : name.substr(first, last - first + 1));
    }
    if (!list.empty() && list.back() == ',')
        names.emplace_back(); // an empty last name is refused like any unknown one
    return names;
}

// False with error for an unknown option, a missing value or a missing required option.
bool ParseArguments(const std::vector<std::string>& args, ExportArguments& parsed, std::string& error)
{
    // Maps each option that takes a value to its field. An option given twice keeps its last
    // value.
    const std::map<std::string, std::string*> options = {
        {"--settings", &parsed.SettingsFolder},
        {"--table", &parsed.Table},
        {"--from", &parsed.From},
        {"--to", &parsed.To},
        {"--columns", &parsed.Columns},
        {"--out", &parsed.OutFile},
        {"--step", &parsed.Step},
        {"--agg", &parsed.Aggregates},
        {"--shift-start", &parsed.ShiftStart},
        {"--shift-hours", &parsed.ShiftHours},
        {"--database", &parsed.Database},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        // Help returns at once: arguments after it are not looked at and the required options are
        // not checked. An error in an argument before it still fails first.
        if (args[i] == "--help" || args[i] == "-h") {
            parsed.Help = true;
            return true;
        }
        if (args[i] == "--rebuild-hours" || args[i] == "--describe") {
            (args[i] == "--describe" ? parsed.Describe : parsed.RebuildHours) = true;
            continue;
        }
        const auto option = options.find(args[i]);
        if (option == options.end()) {
            error = "unknown argument " + args[i];
            return false;
        }
        // An option given as the last argument has no value. Note that the next argument is taken
        // as the value even when it looks like an option, so "--out --table" sets OutFile to
        // "--table".
        if (i + 1 >= args.size()) {
            error = args[i] + " needs a value";
            return false;
        }
        *option->second = args[++i];
    }
    // at() is called only with keys present in the map, so it does not throw.
    for (const char* required : {"--settings", "--table", "--from", "--to"})
        if (options.at(required)->empty()) {
            error = std::string(required) + " is required";
            return false;
        }
    return true;
}

// The steps of --step/--agg, or none for the rows themselves.
struct StepChoice {
    // Step and Aggregates have meaning only when Stepped is true.
    bool Stepped = false;
    StepPlan Step;
    std::vector<Aggregate> Aggregates;
};

// False with error for a bad --step, --agg or shift plan.
bool ParseStepChoice(const ExportArguments& parsed, StepChoice& choice, std::string& error)
{
    // Without --step, only the plain rows are written, so shift and aggregate options given alone
    // are refused.
    if (parsed.Step.empty()) {
        if (!parsed.Aggregates.empty() || !parsed.ShiftStart.empty() || !parsed.ShiftHours.empty()) {
            error = "--agg, --shift-start and --shift-hours need --step";
            return false;
        }
        return true;
    }
    ShiftPlan shifts;
    // When --shift-start is not given, StartSeconds keeps ShiftPlan's own value.
    if (!parsed.ShiftStart.empty() && !ParseClockTime(parsed.ShiftStart, shifts.StartSeconds)) {
        error = "--shift-start takes \"hh:nn\"";
        return false;
    }
    if (!parsed.ShiftHours.empty()) {
        const std::string& h = parsed.ShiftHours;
        // Only one or two digits are accepted, so stoll cannot throw or overflow. For example, "8"
        // gives 8 × 3600 = 28800 seconds. Whether the value suits a day is left to ParseStep.
        if (h.empty() || h.size() > 2 || h.find_first_not_of("0123456789") != std::string::npos) {
            error = "--shift-hours takes a number of hours that divides a day";
            return false;
        }
        shifts.Seconds = std::stoll(h) * 3600;
    }
    if (!ParseStep(parsed.Step, shifts, choice.Step)) {
        error = "--step takes Nm, Nh or Nd (a step that divides a day, or whole days) or shift "
                "(with --shift-hours dividing a day)";
        return false;
    }
    // Without --agg, all three aggregates are used, in the order avg, min, max.
    if (!ParseAggregates(parsed.Aggregates.empty() ? "avg,min,max" : parsed.Aggregates, choice.Aggregates)) {
        error = "--agg takes avg, min and max separated by commas";
        return false;
    }
    choice.Stepped = true;
    return true;
}

// Chooses the stepped or the plain CSV export. Either one failing, or a flush that fails, is
// reported once on err; "write failed" is used when the export left no error text.
int ExportTo(Database& db, const RecordRequest& request, const StepChoice& steps,
             const std::vector<SignalInfo>* captions, std::ostream& target, std::ostream& err)
{
    std::string error;
    const SqlStatus status = steps.Stepped
                                 ? ExportStepsCsv(db, request, steps.Step, steps.Aggregates, target, error, captions)
                                 : ExportRecordsCsv(db, request, target, error, nullptr, captions);
    if (status != SqlStatus::Ok || !target.flush()) {
        err << "orvex-export: " << (error.empty() ? "write failed" : error) << "\n";
        return kExportFailed;
    }
    return kExportOk;
}

} // namespace

// The text printed for --help and after a command-line error. It also describes the exit status
// returned by RunExportCommand.
std::string ExportUsage()
{
    return "usage: orvex-export --settings DIR --table NAME --from \"yyyy-mm-dd hh:nn\" --to \"yyyy-mm-dd hh:nn\"\n"
           "                    [--columns A,B,...] [--out FILE] [--describe] [--database NAME]\n"
           "                    [--step Nm|Nh|Nd|shift [--agg avg,min,max] [--shift-start hh:nn] [--shift-hours N]]\n"
           "       orvex-export --settings DIR --table NAME --from ... --to ... --rebuild-hours\n"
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
           "\n"
           "--describe adds a second header line: each field's description and unit from the\n"
           "table signal_info (the name where none is kept there).\n"
           "\n"
           "--step groups the rows into steps (15m, 1h, 1d, or shift) counted on the stored clock\n"
           "times from midnight, shifts from --shift-start (default 08:00) each --shift-hours long\n"
           "(default 8). One line per step that has rows, stamped with its start, with each\n"
           "column's mean, lowest and highest value (--agg picks and orders them): COLUMN_avg ...\n"
           "A step without rows gives no line.\n"
           "\n"
           "--rebuild-hours writes the hourly ranges (trend_hour) of the table's hours in the range\n"
           "again from the minute rows now there, after rows were restored or corrected by hand.\n"
           "It needs an account that may write (the service's); the hour running now is left\n"
           "to the service.\n"
           "Exit status: 0 done, 1 refused name or database/file error, 2 bad command line.\n";
}

// databaseName comes from the caller and is used only when --database is not given.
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
    // Without --columns, request.Columns stays empty; the usage text says every column of numbers
    // is then written.
    if (!parsed.Columns.empty())
        request.Columns = SplitColumns(parsed.Columns);
    if (!ParseMomentText(parsed.From, request.Range.From) || !ParseMomentText(parsed.To, request.Range.To)) {
        err << "orvex-export: --from and --to take \"yyyy-mm-dd hh:nn\"\n";
        return kExportUsageError;
    }
    // The minute of --to counts whole, also for rows stamped within it (the journal's).
    if (parsed.To.size() == std::string("yyyy-mm-dd hh:nn").size())
        request.Range.To = AddSeconds(request.Range.To, 59);
    // A --to given to the minute has already been moved to its second 59, so 10:30 covers 10:30:00
    // to 10:30:59. A --to equal to --from is therefore kept.
    if (request.Range.To < request.Range.From) {
        err << "orvex-export: --to lies before --from\n";
        return kExportUsageError;
    }
    StepChoice steps;
    // --rebuild-hours conflicts are checked only after ParseStepChoice succeeds. An empty error is
    // what tells the conflict apart from a step error.
    if (!ParseStepChoice(parsed, steps, error) ||
        (parsed.RebuildHours && (steps.Stepped || !parsed.Columns.empty() || !parsed.OutFile.empty()))) {
        if (error.empty())
            error = "--rebuild-hours takes only --table, --from and --to";
        err << "orvex-export: " << error << "\n" << ExportUsage();
        return kExportUsageError;
    }
    ViewerLogin login;
    // A login that cannot be read counts as a failure, not as a command-line error.
    if (!LoadViewerLogin(parsed.SettingsFolder, login, error)) {
        err << "orvex-export: " << error << "\n";
        return kExportFailed;
    }
    // --database, else the caller's name, else the plant the settings name.
    Database db(!parsed.Database.empty() ? parsed.Database : !databaseName.empty() ? databaseName : login.Database);
    // The login is applied after the Database is built and before Open.
    ApplyLogin(db, login);
    if (!db.Open()) {
        err << "orvex-export: cannot connect to the database at " << login.HostName << ": " << db.LastError() << "\n";
        return kExportFailed;
    }
    // The names are checked before a file is made, so a refused name leaves none behind.
    std::vector<std::string> checked;
    // This check also runs for --rebuild-hours, so a table that does not exist is refused before
    // any rebuild. For a rebuild, Columns is always empty, because --columns is refused together
    // with it.
    if (CheckColumns(db, request.Table, request.Columns, checked, error) != SqlStatus::Ok) {
        err << "orvex-export: " << error << "\n";
        return kExportFailed;
    }
    if (parsed.RebuildHours) {
        long long hours = 0;
        // hours receives the number of hours whose ranges were written again, and it is printed on
        // success.
        if (RebuildTrendHours(db, request.Table, request.Range, hours, error) != SqlStatus::Ok) {
            err << "orvex-export: " << error << "\n";
            return kExportFailed;
        }
        out << "trend_hour of " << request.Table << ": " << hours << " hours with ranges from " << parsed.From << " to "
            << parsed.To << "\n";
        return kExportOk;
    }
    std::vector<SignalInfo> infos;
    // signal_info is read only for --describe. Without it, captions stays null and no second
    // header line is written.
    if (parsed.Describe && ReadSignalInfo(db, request.Table, infos, error) != SqlStatus::Ok) {
        err << "orvex-export: " << error << "\n";
        return kExportFailed;
    }
    const std::vector<SignalInfo>* captions = parsed.Describe ? &infos : nullptr;
    // Without --out, the CSV goes straight to out, with no temporary file.
    if (parsed.OutFile.empty())
        return ExportTo(db, request, steps, captions, out, err);
    // Written under a temporary name and renamed when whole, so a report never reads half a file.
    std::ostringstream messages;
    // messages collects the export's own error text, so it reaches err only once, after
    // WriteWholeFile returns. writeError only marks that the callback failed.
    const SqlStatus status = WriteWholeFile(
        parsed.OutFile,
        [&](std::ostream& file, std::string& writeError) {
            const int result = ExportTo(db, request, steps, captions, file, messages);
            if (result != kExportOk)
                writeError = "export failed";
            return result == kExportOk ? SqlStatus::Ok : SqlStatus::Failed;
        },
        error);
    err << messages.str();
    if (status != SqlStatus::Ok) {
        // When the export wrote no message, the failure came from WriteWholeFile itself, for
        // example creating or renaming the file, and its error is printed instead.
        if (messages.str().empty())
            err << "orvex-export: " << error << "\n";
        err << "orvex-export: " << parsed.OutFile << " not written\n";
        return kExportFailed;
    }
    return kExportOk;
}

} // namespace orvex
