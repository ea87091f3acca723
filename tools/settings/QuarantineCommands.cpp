/*
 * Two commands on a folder's statement quarantine: listing the kept statements and resending them.
 * Both locate the file through StatementQuarantine::PathIn on the folder with a trailing slash.
 * ResendQuarantine first opens the database with the login from the folder's main settings file,
 * lets StatementQuarantine::Resend do the sending, then prints the statements that failed again.
 */
#include "QuarantineCommands.h"

#include "Database.h"
#include "ServiceSettings.h"
#include "StatementQuarantine.h"
#include "Utils.h"

#include <iostream>

namespace orvex {

namespace {

// Adds the slash that PathIn and the settings file name are appended to: "/srv/p" becomes
// "/srv/p/", and "/srv/p/" stays as it is.
std::string WithSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

void Show(size_t number, const QuarantineEntry& entry)
{
    std::cout << number << ". " << entry.Moment << "  error " << entry.Code << ": " << entry.Error << "\n"
              << entry.Statement << "\n\n";
}

} // namespace

int ListQuarantine(const std::string& folder)
{
    const std::string path = StatementQuarantine::PathIn(WithSlash(folder));
    std::vector<QuarantineEntry> entries;
    std::string error;
    if (!StatementQuarantine::Read(path, entries, error)) {
        std::cerr << "orvex-settings: " << error << "\n";
        return 1;
    }
    // Numbered from 1, in the order Read returned them.
    for (size_t i = 0; i < entries.size(); ++i)
        Show(i + 1, entries[i]);
    std::cout << "statements in " << path << ": " << entries.size() << "\n";
    return 0;
}

int ResendQuarantine(const std::string& folder, const std::string& databaseName)
{
    const std::string path = StatementQuarantine::PathIn(WithSlash(folder));
    ServiceSettings settings;
    settings.LoadSettings(WithSlash(folder) + "ORVEX_Service.INI");
    Database database(databaseName);
    SetConnectionParam(database.Params, "HostName", settings.HostName);
    SetConnectionParam(database.Params, "User_Name", settings.Login);
    SetConnectionParam(database.Params, "Password", settings.Password);
    if (!database.Open()) {
        std::cerr << "orvex-settings: cannot connect to " << settings.HostName << ": " << database.LastError() << "\n";
        return 1;
    }
    StatementQuarantine::ResendResult result;
    std::string error;
    if (!StatementQuarantine::Resend(path, database, result, error)) {
        std::cerr << "orvex-settings: " << error << "\n";
        return 1;
    }
    for (size_t i = 0; i < result.Failures.size(); ++i)
        Show(i + 1, result.Failures[i]);
    std::cout << "sent: " << result.Sent << ", still in the quarantine: " << result.Kept << "\n";
    // Any statement still kept makes the exit status 1, even when the server was reached.
    return result.Kept == 0 ? 0 : 1;
}

} // namespace orvex
