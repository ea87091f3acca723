/*
 * Finds the viewer's database login, reads it from a settings file through ServiceSettings, and
 * copies it into a Database's connection parameters. LoadViewerLogin picks the file and passes it
 * to LoadViewerLoginFile. ApplyLogin is applied afterwards to a Database.
 */
#include "ViewerLogin.h"

#include "Database.h"
#include "Utils.h"

#include <filesystem>

namespace orvex {

bool LoadViewerLogin(const std::string& folder, ViewerLogin& login, std::string& error)
{
    namespace fs = std::filesystem;
    const fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
    fs::path path = base / kViewerSettingsFileName;
    // Passing ec keeps exists from throwing; a file whose existence cannot be checked counts as
    // missing.
    std::error_code ec;
    if (!fs::exists(path, ec))
        path = base / kServiceSettingsFileName;
    if (!fs::exists(path, ec)) {
        // The message names both files looked for; the second is the service file.
        error = "Нет файла настроек " + (base / kViewerSettingsFileName).string() + " или " + path.string();
        return false;
    }
    return LoadViewerLoginFile(path.string(), login, error);
}

bool LoadViewerLoginFile(const std::string& path, ViewerLogin& login, std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "Нет файла настроек " + path;
        return false;
    }
    ServiceSettings settings;
    if (!settings.LoadSettings(path)) {
        error = "Не удалось прочитать настройки базы данных из " + path;
        return false;
    }
    login.HostName = settings.HostName;
    login.Database = settings.Database;
    login.TLS = settings.TLS;
    login.TLSCA = settings.TLSCA;
    login.TLSCert = settings.TLSCert;
    login.TLSKey = settings.TLSKey;
    login.Login = settings.Login;
    login.Password = settings.Password;
    login.SourcePath = path;
    return true;
}

void ApplyLogin(Database& db, const ViewerLogin& login)
{
    SetConnectionParam(db.Params, "HostName", login.HostName);
    SetConnectionParam(db.Params, "User_Name", login.Login);
    SetConnectionParam(db.Params, "Password", login.Password);
    // Only host, user, password and TLS are set here; login.Database stays for the caller to use.
    db.Tls = {login.TLS, login.TLSCA, login.TLSCert, login.TLSKey};
}

} // namespace orvex
