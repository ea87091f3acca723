// orvex-settings: writes the few settings an installation must give the service before its
// first start, through the service's own settings code, so that the password is scrambled
// exactly as the service reads it and the main file keeps mode 0600.
//
//   orvex-settings database FOLDER HOST LOGIN   password from the first line of standard input
//   orvex-settings port FOLDER UNIT PORT        UNIT: puf, puo1, puo2, puo3, pug or pkn
//   orvex-settings units                        the plant units, one a line, fields split by tabs:
//                                               name, settings file, table, status label,
//                                               ASCII link ("-" for none), caption
//   orvex-settings jig FOLDER N                 puoN.INI gets PUO_index N and SQL_prefix puN:
//                                               a jig file without them is jig panel 1
//   orvex-settings quarantine FOLDER            lists the statements the server rejected
//   orvex-settings resend FOLDER [DATABASE]     sends them again (after the cause was fixed);
//                                               what fails again stays in the quarantine
//   orvex-settings backup FOLDER FILE           the plant's whole configuration in one text file
//   orvex-settings restore FOLDER FILE [--apply]  shows what FILE would change; --apply changes it
//   orvex-settings schema FOLDER NAME           [MySQL] Database: the plant's database
//   orvex-settings tls FOLDER MODE [CA [CERT KEY]]  [MySQL] TLS (off, required, verify-ca,
//                                               verify-full), TLSCA, TLSCert, TLSKey
// HOST may be a comma-separated list of servers, tried in order ("db1:3306,db2:3306,db3").
//
// The password never appears on the command line, where every user could read it.

#include "BackupCommand.h"
#include "IniFile.h"
#include "PlantUnits.h"
#include "QuarantineCommands.h"
#include "ServiceSettings.h"
#include "UnitIni.h"

#include <array>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace orvex;

constexpr const char* kMainFileName = "ORVEX_Service.INI";

int Usage()
{
    std::cerr
        << "usage: orvex-settings database FOLDER HOST LOGIN   (password on standard input)\n"
           "       orvex-settings port FOLDER UNIT PORT        (UNIT: "
        << PlantUnitNames(" ")
        << ")\n"
           "       orvex-settings jig FOLDER N                 (N: 1 2 3)\n"
           "       orvex-settings quarantine FOLDER\n"
           "       orvex-settings resend FOLDER [DATABASE]     (DATABASE: the folder's [MySQL] Database unless given)\n"
           "       orvex-settings backup FOLDER FILE\n"
           "       orvex-settings restore FOLDER FILE [--apply]\n"
           "       orvex-settings schema FOLDER NAME           (NAME: Latin letters, digits, _)\n"
           "       orvex-settings tls FOLDER MODE [CA [CERT KEY]] (MODE: off required verify-ca verify-full)\n"
           "       orvex-settings units\n";
    return 2;
}

std::string InFolder(const std::string& folder, const std::string& fileName)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + fileName;
    return folder + "/" + fileName;
}

// The plant's database named in the folder's main settings file (orvex when none is named).
std::string PlantDatabase(const std::string& folder)
{
    ServiceSettings settings;
    settings.LoadSettings(InFolder(folder, kMainFileName));
    return settings.Database;
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

int WriteDatabase(const std::string& folder, const std::string& host, const std::string& login)
{
    std::string password;
    if (!std::getline(std::cin, password)) {
        std::cerr << "orvex-settings: no password on standard input\n";
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (host.empty() || login.empty() || HasLineBreak(host) || HasLineBreak(login)) {
        std::cerr << "orvex-settings: host and login must be single-line, non-empty texts\n";
        return 2;
    }
    const std::string path = InFolder(folder, kMainFileName);
    ServiceSettings settings;
    // A file whose stored password cannot be read still gets its other keys kept as read.
    settings.LoadSettings(path);
    settings.HostName = host;
    settings.Login = login;
    settings.Password = password;
    if (!settings.SaveSettings(path)) {
        std::cerr << "orvex-settings: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

int WritePort(const std::string& folder, const std::string& unit, const std::string& port)
{
    const PlantUnit* known = FindPlantUnit(unit);
    if (!known || port.empty() || HasLineBreak(port))
        return Usage();
    IniFile ini(InFolder(folder, known->SettingsFile));
    if (!ini.WriteString(kUnitMainSection, "PortName", port)) {
        std::cerr << "orvex-settings: " << ini.LastError() << "\n";
        return 1;
    }
    return 0;
}

int WriteJigNumber(const std::string& folder, const std::string& number)
{
    if (number != "1" && number != "2" && number != "3")
        return Usage();
    const PlantUnit& jig = kPlantUnits[UNIT_PUO1 + std::stoi(number) - 1];
    IniFile ini(InFolder(folder, jig.SettingsFile));
    ini.BeginUpdate();
    ini.WriteInteger(kUnitMainSection, "PUO_index", std::stoi(number));
    ini.WriteString(kUnitMainSection, "SQL_prefix", jig.Table);
    if (!ini.EndUpdate()) {
        std::cerr << "orvex-settings: " << ini.LastError() << "\n";
        return 1;
    }
    return 0;
}

// Changes some keys of the main file, keeping the others as read.
template <typename Change> int ChangeMainFile(const std::string& folder, Change change)
{
    const std::string path = InFolder(folder, kMainFileName);
    ServiceSettings settings;
    if (!settings.LoadSettings(path)) {
        std::cerr << "orvex-settings: cannot read " << path << " (set the database login first)\n";
        return 1;
    }
    change(settings);
    if (!settings.SaveSettings(path)) {
        std::cerr << "orvex-settings: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

int WriteSchema(const std::string& folder, const std::string& name)
{
    if (!IsSafeDatabaseName(name))
        return Usage();
    return ChangeMainFile(folder, [&](ServiceSettings& settings) { settings.Database = name; });
}

int WriteTls(const std::string& folder, const std::vector<std::string>& values)
{
    const std::string& mode = values[0];
    const bool known = mode == "off" || mode == "required" || mode == "verify-ca" || mode == "verify-full";
    const bool needsAuthority = mode == "verify-ca" || mode == "verify-full";
    bool singleLine = true;
    for (const auto& value : values)
        singleLine = singleLine && !HasLineBreak(value);
    if (!known || !singleLine || (needsAuthority && values.size() < 2) || values.size() == 3)
        return Usage();
    return ChangeMainFile(folder, [&](ServiceSettings& settings) {
        settings.TLS = mode;
        settings.TLSCA = values.size() > 1 ? values[1] : "";
        settings.TLSCert = values.size() > 3 ? values[2] : "";
        settings.TLSKey = values.size() > 3 ? values[3] : "";
    });
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "units" && argc == 2) {
        std::cout << PlantUnitsTable();
        return std::cout.flush() ? 0 : 1;
    }
    if (command == "jig" && argc == 4)
        return WriteJigNumber(argv[2], argv[3]);
    if (command == "quarantine" && argc == 3)
        return ListQuarantine(argv[2]);
    if (command == "resend" && (argc == 3 || argc == 4))
        return ResendQuarantine(argv[2], argc == 4 ? argv[3] : PlantDatabase(argv[2]));
    if (command == "backup" && argc == 4)
        return RunBackupCommand(argv[2], argv[3], PlantDatabase(argv[2]), std::cout, std::cerr);
    if (command == "restore" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "--apply")))
        return RunRestoreCommand(argv[2], argv[3], argc == 5, PlantDatabase(argv[2]), std::cout, std::cerr);
    if (command == "schema" && argc == 4)
        return WriteSchema(argv[2], argv[3]);
    if (command == "tls" && argc >= 4 && argc <= 7)
        return WriteTls(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc != 5)
        return Usage();
    if (command == "database")
        return WriteDatabase(argv[2], argv[3], argv[4]);
    if (command == "port")
        return WritePort(argv[2], argv[3], argv[4]);
    return Usage();
}
