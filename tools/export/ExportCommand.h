#pragma once
// The command line of orvex-export, apart from main() so the tests can run it in their own
// database:
//   orvex-export --settings DIR --table NAME --from "yyyy-mm-dd hh:nn" --to "yyyy-mm-dd hh:nn"
//                [--columns A,B,...] [--out FILE]

#include <ostream>
#include <string>
#include <vector>

namespace orvex {

constexpr int kExportOk = 0;
constexpr int kExportFailed = 1;     // refused table or column, database or file error
constexpr int kExportUsageError = 2; // bad command line

// The --help text.
std::string ExportUsage();

// Runs the command with args (without the program name) against databaseName (empty: the
// settings' [MySQL] Database; "--database NAME" wins over both): the CSV goes to
// out or the --out file, messages to err. Returns one of the exit codes above.
int RunExportCommand(const std::vector<std::string>& args, const std::string& databaseName, std::ostream& out,
                     std::ostream& err);

} // namespace orvex
