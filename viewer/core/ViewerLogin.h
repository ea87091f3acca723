#pragma once
// The viewer's database login. Its own file ORVEXVIEW.INI (a [MySQL] section like the
// service's, mode 0600) wins; otherwise the service's main file ORVEX_Service.INI in the same
// folder is read. Neither file is ever written here.

#include "ServiceSettings.h"

#include <string>

namespace orvex {

class Database;

constexpr const char* kViewerSettingsFileName = "ORVEXVIEW.INI";
constexpr const char* kServiceSettingsFileName = "ORVEX_Service.INI";

struct ViewerLogin {
    std::string HostName; // one server or a comma-separated list
    std::string Database; // [MySQL] Database: the plant read unless a --database names another
    std::string Login;
    std::string Password; // in the clear in memory only
    std::string TLS, TLSCA, TLSCert, TLSKey;
    std::string SourcePath; // the file it came from
};

// Reads the login from folder. False with error when neither file exists or the one found
// cannot be read (a password that does not unscramble).
bool LoadViewerLogin(const std::string& folder, ViewerLogin& login, std::string& error);

// Reads the login from the settings file at path (another account's, as ORVEXVIEW --login FILE
// takes it). False with error when it is missing or cannot be read.
bool LoadViewerLoginFile(const std::string& path, ViewerLogin& login, std::string& error);

// Gives db the host, user, password and TLS settings of login (database name unchanged).
void ApplyLogin(Database& db, const ViewerLogin& login);

} // namespace orvex
