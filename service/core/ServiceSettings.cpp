/*
 * Reads and writes ServiceSettings through IniFile, in the sections MySQL, main and const, with
 * the password stored scrambled. LoadSettings first tightens the file's mode, then reads each key
 * with the current field value as the default, unscrambles the password and clamps the sizes.
 * SaveSettings writes every key through WriteKeys inside one IniFile update. IsSafeDatabaseName
 * and MainSettingsPath stand alone.
 */
#include "ServiceSettings.h"

#include "IniFile.h"
#include "ProgramPaths.h"
#include "Scrambler.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr mode_t kSecretFileMode = 0600;
constexpr mode_t kGroupAndOthers = 077;
constexpr const char* kMySql = "MySQL";
constexpr const char* kMain = "main";
constexpr const char* kConst = "const";

// The file holds the scrambled password: one found open to others (copied in, unpacked from an
// archive) is closed to them at once. A file of another owner stays as it is and is still read.
void CloseToOthers(const std::string& path)
{
    // O_NONBLOCK and O_NOCTTY keep the open from waiting on a FIFO or taking a terminal when the
    // path is not a plain file; a missing file simply returns.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {};
    // The mode is checked and changed through the same descriptor, so it is set on the file that
    // was inspected; a failing fchmod, as for another owner's file, is ignored.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kGroupAndOthers) != 0)
        (void)::fchmod(fd, kSecretFileMode);
    ::close(fd);
}

} // namespace

bool ServiceSettings::LoadSettings(const std::string& path)
{
    CloseToOthers(path);
    const IniFile ini(path, kSecretFileMode);
    // A non-empty LastError returns false before any field is read.
    if (!ini.LastError().empty())
        return false;
    HostName = ini.ReadString(kMySql, "HostName", HostName);
    Database = ini.ReadString(kMySql, "Database", Database);
    Login = ini.ReadString(kMySql, "Login", Login);
    const std::string scrambled = ini.ReadString(kMySql, "Password", "");
    // An empty stored password clears Password; a non-empty one that cannot be unscrambled returns
    // false after HostName, Database and Login were already read.
    if (scrambled.empty()) {
        Password.clear();
    } else {
        const auto password = UnscramblePassword(scrambled);
        if (!password)
            return false; // the rest keeps its defaults
        Password = *password;
    }
    AutoCleanFlag = ini.ReadBool(kMySql, "AutoCleanFlag", AutoCleanFlag);
    DatabaseSize = ini.ReadInteger(kMySql, "DatabaseSize", DatabaseSize);
    // Values below 60 days become 60.
    if (DatabaseSize < kMinDatabaseSize)
        DatabaseSize = kMinDatabaseSize;
    // Negative values become 0 (spool off); 5 becomes 8, while 0 and anything from 8 up stay as
    // they are.
    SpoolSizeMB = std::max(ini.ReadInteger(kMySql, "SpoolSizeMB", SpoolSizeMB), 0);
    if (SpoolSizeMB > 0 && SpoolSizeMB < kMinSpoolSizeMB)
        SpoolSizeMB = kMinSpoolSizeMB; // a smaller cap would drop the records of the last minutes
    TLS = ini.ReadString(kMySql, "TLS", TLS);
    TLSCA = ini.ReadString(kMySql, "TLSCA", TLSCA);
    TLSCert = ini.ReadString(kMySql, "TLSCert", TLSCert);
    TLSKey = ini.ReadString(kMySql, "TLSKey", TLSKey);
    AutoStart = ini.ReadBool(kMain, "AutoStart", AutoStart);
    AutoHide = ini.ReadBool(kMain, "AutoHide", AutoHide);
    SaveLogFlag = ini.ReadBool(kMain, "SaveLogFlag", SaveLogFlag);
    // A negative count is taken as 0.
    BackupCount = std::max(ini.ReadInteger(kMain, "BackupCount", BackupCount), 0);
    ZTN = ini.ReadFloat(kConst, "ZTN", ZTN);
    return true;
}

bool ServiceSettings::SaveSettings(const std::string& path) const
{
    IniFile ini(path, kSecretFileMode);
    // All keys go in one replace: a failure leaves the old file whole.
    ini.BeginUpdate();
    WriteKeys(ini);
    return ini.EndUpdate();
}

void ServiceSettings::WriteKeys(IniFile& ini) const
{
    ini.WriteString(kMySql, "HostName", HostName);
    ini.WriteString(kMySql, "Database", Database);
    ini.WriteString(kMySql, "Login", Login);
    // Scrambled afresh on every write, so the stored text differs from save to save for the same
    // password.
    ini.WriteString(kMySql, "Password", ScramblePassword(Password));
    ini.WriteBool(kMySql, "AutoCleanFlag", AutoCleanFlag);
    ini.WriteInteger(kMySql, "DatabaseSize", DatabaseSize);
    ini.WriteInteger(kMySql, "SpoolSizeMB", SpoolSizeMB);
    ini.WriteString(kMySql, "TLS", TLS);
    ini.WriteString(kMySql, "TLSCA", TLSCA);
    ini.WriteString(kMySql, "TLSCert", TLSCert);
    ini.WriteString(kMySql, "TLSKey", TLSKey);
    ini.WriteBool(kMain, "AutoStart", AutoStart);
    ini.WriteBool(kMain, "AutoHide", AutoHide);
    ini.WriteBool(kMain, "SaveLogFlag", SaveLogFlag);
    ini.WriteInteger(kMain, "BackupCount", BackupCount);
    ini.WriteFloat(kConst, "ZTN", ZTN);
}

bool IsSafeDatabaseName(const std::string& name)
{
    constexpr size_t kMaxDatabaseName = 64;
    if (name.empty() || name.size() > kMaxDatabaseName)
        return false;
    // Bytes are compared as unsigned char, so every byte of a multi-byte UTF-8 character is 0x80
    // or above and fails; "orvex_2" passes, while "orvex-2" and a 65-character name do not.
    for (const unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

std::string MainSettingsPath()
{
    // The suffix is appended to the full program path, not put in place of an extension.
    return ProgramPath() + ".INI";
}

} // namespace orvex
