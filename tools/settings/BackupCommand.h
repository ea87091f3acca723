#pragma once
// orvex-settings backup and restore, apart from main() so that the tests can run them against
// a database of their own:
//   orvex-settings backup FOLDER FILE            the plant's configuration into one text file
//   orvex-settings restore FOLDER FILE [--apply] what FILE would change in FOLDER and its
//                                                database; with --apply it changes it
// Both log in to the database with FOLDER's own settings file.

#include <ostream>
#include <string>

namespace orvex {

constexpr int kSettingsOk = 0;
constexpr int kSettingsFailed = 1;

int RunBackupCommand(const std::string& folder, const std::string& file, const std::string& databaseName,
                     std::ostream& out, std::ostream& err);
int RunRestoreCommand(const std::string& folder, const std::string& file, bool apply, const std::string& databaseName,
                      std::ostream& out, std::ostream& err);

// The programs of folder now running as this user (the service, the control program, which
// would start it again), as "ORVEX_Service (process 123)" texts; empty when none runs.
std::string RunningPrograms(const std::string& folder);

} // namespace orvex
