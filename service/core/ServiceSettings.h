#pragma once
// The main settings of the service, kept in the main settings file (program path + ".INI",
// mode 0600 since it holds the scrambled database password).

#include <cstdint>
#include <string>

namespace orvex {

class IniFile;

struct ServiceSettings {
    static constexpr int32_t kMinDatabaseSize = 60;
    // The smallest spool cap (MiB) other than 0: two segments of 4 MiB.
    static constexpr int32_t kMinSpoolSizeMB = 8;

    // [MySQL]
    // One server, or a comma-separated list tried in order ("db1:3306,db2:3306,db3").
    std::string HostName = "127.0.0.1";
    // The plant's schema on the server (several plants may share one server or cluster).
    std::string Database = "orvex";
    std::string Login = "root";
    std::string Password; // in the clear in memory only
    bool AutoCleanFlag = true;
    int32_t DatabaseSize = 240; // days
    // Cap of the spool folder SPOOL (MiB); 0 turns the spool off, 1 to 7 are taken as 8. The
    // default holds seven days of all six units' minute rows with room to spare (about 9 MiB a
    // day with the default signal sets, see README).
    int32_t SpoolSizeMB = 256;
    // Encryption of the database link: off, required, verify-ca or verify-full (see Database.h);
    // TLSCA the authority's certificate file, TLSCert/TLSKey an optional client certificate.
    std::string TLS = "off";
    std::string TLSCA;
    std::string TLSCert;
    std::string TLSKey;
    // [main]
    bool AutoStart = true;
    bool AutoHide = false;
    bool SaveLogFlag = false;
    // How many dated configuration backups the service keeps in its folder BACKUP (one after
    // every change made through its pages); 0 writes none.
    int32_t BackupCount = 30;
    // [const]
    double ZTN = 0.0;

    // Reads the file at path with the current values as defaults. A missing file is no error.
    // A file of ours that others may read or write is made 0600 first.
    // Stops at the first key that fails (a Password too short to unscramble): the remaining
    // fields keep their values and the result is false.
    bool LoadSettings(const std::string& path);

    // Writes every key in order, the password scrambled (also when empty), in one atomic
    // replace of the file, which keeps mode 0600. false when the file could not be written;
    // the old file then stays as it was.
    bool SaveSettings(const std::string& path) const;
    // Writes every key into ini as SaveSettings does, without saving it.
    void WriteKeys(IniFile& ini) const;
};

// A schema name the tools accept: 1 to 64 Latin letters, digits and "_", so that it can be
// written into the schema script's statements without quoting.
bool IsSafeDatabaseName(const std::string& name);

// ProgramPath() + ".INI".
std::string MainSettingsPath();

} // namespace orvex
