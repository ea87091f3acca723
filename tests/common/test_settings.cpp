/*
 * Checks the loading and saving of ORVEX_Service.INI through ServiceSettings, the main settings
 * path, and the UnitIni helpers for unit files. The settings tests write raw INI text with
 * WriteFileBytes, call LoadSettings or SaveSettings, and then check the fields, the order of keys
 * in the text, the scrambled password and the file mode. The UnitIni tests read and write through
 * IniFile. Several of them feed text with SetText to an IniFile whose path does not exist, so no
 * file is needed. Each test uses its own TempFolder.
 */
#include "IniFile.h"
#include "ProgramPaths.h"
#include "Scrambler.h"
#include "ServiceSettings.h"
#include "TempFolder.h"
#include "UnitIni.h"

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::ModeOf;
using orvex::test::ReadFileBytes;
using orvex::test::TempFolder;
using orvex::test::WriteFileBytes;

namespace {

// Every setting but the server's host and login has its default value.
void ExpectDefaultsBeyondTheServer(const ServiceSettings& s)
{
    // Used after a load that stopped early, to show that only the values read before the stop were
    // applied.
    EXPECT_EQ(s.Password, "");
    EXPECT_TRUE(s.AutoCleanFlag);
    EXPECT_EQ(s.DatabaseSize, 240);
    EXPECT_TRUE(s.AutoStart);
    EXPECT_FALSE(s.AutoHide);
    EXPECT_FALSE(s.SaveLogFlag);
    EXPECT_EQ(s.ZTN, 0.0);
}

} // namespace

TEST(ServiceSettings, MissingFileKeepsTheDefaults)
{
    TempFolder dir;
    ServiceSettings s;
    // A missing file is not an error: the load succeeds and every field keeps its default.
    EXPECT_TRUE(s.LoadSettings(dir.File("ORVEX_Service.INI")));
    EXPECT_EQ(s.HostName, "127.0.0.1");
    EXPECT_EQ(s.Login, "root");
    ExpectDefaultsBeyondTheServer(s);
}

TEST(ServiceSettings, PlantDatabaseAndTlsKeysReadBack)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    ServiceSettings defaults;
    EXPECT_EQ(defaults.Database, "orvex");
    EXPECT_EQ(defaults.TLS, "off");
    ServiceSettings s;
    // HostName holds a comma-separated list of hosts with optional ports, and it comes back
    // unchanged.
    s.HostName = "db1:3306,db2:3306,db3";
    s.Database = "orvex_nord";
    s.TLS = "verify-full";
    s.TLSCA = "/etc/orvex/ca.pem";
    s.TLSCert = "/etc/orvex/client.pem";
    s.TLSKey = "/etc/orvex/client.key";
    ASSERT_TRUE(s.SaveSettings(path));
    ServiceSettings back;
    ASSERT_TRUE(back.LoadSettings(path));
    EXPECT_EQ(back.HostName, s.HostName);
    EXPECT_EQ(back.Database, s.Database);
    EXPECT_EQ(back.TLS, s.TLS);
    EXPECT_EQ(back.TLSCA, s.TLSCA);
    EXPECT_EQ(back.TLSCert, s.TLSCert);
    EXPECT_EQ(back.TLSKey, s.TLSKey);
}

TEST(ServiceSettings, SaveWritesEveryKeyInOrderAndReadsBack)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    ServiceSettings s;
    s.HostName = "10.1.2.3:33061";
    s.Login = "orvex";
    s.Password = "S3cr'et";
    s.AutoCleanFlag = false;
    s.DatabaseSize = 365;
    s.AutoStart = false;
    s.AutoHide = true;
    s.SaveLogFlag = true;
    s.ZTN = 1.25;
    ASSERT_TRUE(s.SaveSettings(path));
    // A save leaves the file readable and writable by its owner only.
    EXPECT_EQ(ModeOf(path), 0600u);

    const std::string text = ReadFileBytes(path);
    EXPECT_EQ(text.find("S3cr"), std::string::npos) << "password stored in the clear";
    // Each key is searched for from where the previous one was found, so the keys must appear in
    // this order. Only "Password=" is checked because the value after it is scrambled text.
    const char* keysInOrder[] = {"[MySQL]",         "HostName=10.1.2.3:33061", "Login=orvex", "Password=",
                                 "AutoCleanFlag=0", "DatabaseSize=365",        "[main]",      "AutoStart=0",
                                 "AutoHide=1",      "SaveLogFlag=1",           "[const]",     "ZTN=1.25"};
    size_t at = 0;
    for (const char* key : keysInOrder) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }

    ServiceSettings back;
    ASSERT_TRUE(back.LoadSettings(path));
    EXPECT_EQ(back.HostName, s.HostName);
    EXPECT_EQ(back.Login, s.Login);
    EXPECT_EQ(back.Password, s.Password);
    EXPECT_EQ(back.AutoCleanFlag, s.AutoCleanFlag);
    EXPECT_EQ(back.DatabaseSize, s.DatabaseSize);
    EXPECT_EQ(back.AutoStart, s.AutoStart);
    EXPECT_EQ(back.AutoHide, s.AutoHide);
    EXPECT_EQ(back.SaveLogFlag, s.SaveLogFlag);
    EXPECT_EQ(back.ZTN, s.ZTN);
}

TEST(ServiceSettings, SmallDatabaseSizeIsRaisedOnlyInMemory)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    WriteFileBytes(path, "[MySQL]\r\nDatabaseSize=10\r\n");
    ServiceSettings s;
    ASSERT_TRUE(s.LoadSettings(path));
    // A stored 10 is raised to 60 in memory, while the file keeps 10 until a save writes the
    // raised value.
    EXPECT_EQ(s.DatabaseSize, 60);
    EXPECT_EQ(IniFile(path).ReadInteger("MySQL", "DatabaseSize", 0), 10);
    ASSERT_TRUE(s.SaveSettings(path));
    EXPECT_EQ(IniFile(path).ReadInteger("MySQL", "DatabaseSize", 0), 60);
}

// 0 turns the spool off; a cap below two segments would drop the newest records, so it is raised.
TEST(ServiceSettings, SpoolSizeHasALowerBoundAndZeroTurnsItOff)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    // Worked cases: "0" and "-5" give 0, which turns the spool off; "1" and "7" are raised to 8;
    // "8" and "300" are kept.
    const std::pair<const char*, int32_t> cases[] = {{"0", 0}, {"-5", 0}, {"1", 8}, {"7", 8}, {"8", 8}, {"300", 300}};
    for (const auto& [written, taken] : cases) {
        WriteFileBytes(path, std::string("[MySQL]\r\nSpoolSizeMB=") + written + "\r\n");
        ServiceSettings s;
        ASSERT_TRUE(s.LoadSettings(path));
        EXPECT_EQ(s.SpoolSizeMB, taken) << written;
    }
}

TEST(ServiceSettings, EmptyPasswordIsStoredScrambled)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    WriteFileBytes(path, "[MySQL]\r\nPassword=\r\n");
    ServiceSettings s;
    s.Password = "stale";
    // An empty Password key replaces the "stale" value with an empty password.
    ASSERT_TRUE(s.LoadSettings(path));
    EXPECT_EQ(s.Password, "");
    ASSERT_TRUE(s.SaveSettings(path));
    const std::string stored = IniFile(path).ReadString("MySQL", "Password", "");
    // An empty password is saved as 50 characters of scrambled text rather than as an empty value.
    EXPECT_EQ(stored.size(), 50u);
    ServiceSettings back;
    back.Password = "stale";
    ASSERT_TRUE(back.LoadSettings(path));
    EXPECT_EQ(back.Password, "");
}

TEST(ServiceSettings, TooShortPasswordStopsTheLoad)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    // The password value is 22 characters, too short to unscramble. The keys after it in the file
    // are therefore never applied.
    WriteFileBytes(path, "[MySQL]\r\nHostName=db\r\nLogin=op\r\nPassword=ABCDEF0123456789ABCDEF\r\n"
                         "AutoCleanFlag=0\r\nDatabaseSize=100\r\n[main]\r\nAutoStart=0\r\nAutoHide=1\r\n"
                         "SaveLogFlag=1\r\n[const]\r\nZTN=5\r\n");
    ServiceSettings s;
    // LoadSettings returns false, but HostName and Login, read before the password, keep their
    // loaded values.
    EXPECT_FALSE(s.LoadSettings(path));
    EXPECT_EQ(s.HostName, "db");
    EXPECT_EQ(s.Login, "op");
    ExpectDefaultsBeyondTheServer(s);
}

TEST(ServiceSettings, SaveKeepsForeignKeysAndTheSecretMode)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    // The [extra] section is not one that ServiceSettings knows about. The save must keep it,
    // while HostName is overwritten with the default in memory.
    WriteFileBytes(path, "[MySQL]\r\nHostName=old\r\n[extra]\r\nNote=kept\r\n");
    chmod(path.c_str(), 0644);
    ServiceSettings s;
    ASSERT_TRUE(s.SaveSettings(path));
    EXPECT_EQ(ModeOf(path), 0600u);
    const IniFile ini(path);
    EXPECT_EQ(ini.ReadString("extra", "Note", ""), "kept");
    EXPECT_EQ(ini.ReadString("MySQL", "HostName", ""), "127.0.0.1");
}

TEST(ServiceSettings, FileOpenToOthersIsClosedToThemAtLoad)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    const std::string text = "[MySQL]\r\nHostName=db\r\nLogin=op\r\n";
    const struct {
        mode_t found;
        mode_t after;
    } cases[] = {{0644, 0600}, {0640, 0600}, {0604, 0600}, {0660, 0600}, {0600, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        WriteFileBytes(path, text);
        ASSERT_EQ(chmod(path.c_str(), c.found), 0);
        ServiceSettings s;
        EXPECT_TRUE(s.LoadSettings(path));
        EXPECT_EQ(s.HostName, "db");
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.found;
        EXPECT_EQ(ReadFileBytes(path), text) << "only the mode changes";
    }
}

TEST(ServiceSettings, FailedSaveReportsAndKeepsTheOldFile)
{
    TempFolder dir;
    const std::string path = dir.File("ORVEX_Service.INI");
    WriteFileBytes(path, "[MySQL]\r\nHostName=old\r\n");
    {
        // The file size limit of 100 bytes makes the write fail the way a full disk would. The
        // save reports false and the old file remains.
        const orvex::test::FileSizeLimit diskFull(100);
        ServiceSettings s;
        EXPECT_FALSE(s.SaveSettings(path));
    }
    EXPECT_EQ(ReadFileBytes(path), "[MySQL]\r\nHostName=old\r\n");
}

TEST(ServiceSettings, MainSettingsFileIsNamedLikeTheProgram)
{
    TempFolder dir;
    SetProgramFolder(dir.Path());
    // The file name is the running program's name, here test_settings, with ".INI" added, placed
    // in the program folder.
    EXPECT_EQ(MainSettingsPath(), dir.Path() + "test_settings.INI");
    // Resetting the folder keeps the value set here from reaching later tests.
    SetProgramFolder("");
}

TEST(UnitIni, MainKeysReadWithDefaults)
{
    TempFolder dir;
    const std::string path = dir.File("puo1.INI");
    // PortSpeed is absent and AverageLen does not parse, so both keep the values the struct held
    // before the read.
    WriteFileBytes(path, "[main]\r\nPortName=/dev/ttyUSB0\r\nAverageLen=junk\r\n");
    IniFile ini(path);
    UnitMainSettings main{"COM5", 57600, 60};
    ReadUnitMain(ini, main);
    EXPECT_EQ(main.PortName, "/dev/ttyUSB0");
    EXPECT_EQ(main.PortSpeed, 57600);
    EXPECT_EQ(main.AverageLen, 60);
    main.AverageLen = 120;
    ASSERT_TRUE(WriteUnitMain(ini, main));
    UnitMainSettings back;
    ReadUnitMain(IniFile(path), back);
    EXPECT_EQ(back.PortName, "/dev/ttyUSB0");
    EXPECT_EQ(back.PortSpeed, 57600);
    EXPECT_EQ(back.AverageLen, 120);
}

TEST(UnitIni, CalibrationSizeOutsideTheRangeKeepsThePointCount)
{
    const struct {
        const char* size;
        int32_t expected;
    } cases[] = {{"0", 2}, {"512", 2}, {"-3", 2}, {"x", 2}, {"1", 1}, {"3", 3}, {"511", 511}};
    for (const auto& c : cases) {
        IniFile ini("/nonexistent/puf.INI");
        // AValN and FValN are numbered from 1, so AVal1 fills AVal[0] and AVal3 fills AVal[2].
        ini.SetText(std::string("[TPST_1_calibr]\nSize=") + c.size + "\nAVal1=1,5\nFVal1=10\nAVal3=30\n");
        CalibrationTable table;
        table.Size = 2;
        table.AVal[1] = 7;
        table.FVal[1] = 70;
        ReadCalibration(ini, "TPST_1", table);
        EXPECT_EQ(table.Size, c.expected) << c.size;
        EXPECT_EQ(table.AVal[0], 1.5) << c.size; // comma from a plant computer
        EXPECT_EQ(table.AVal[1], 7) << c.size;   // missing keys keep their values
        EXPECT_EQ(table.FVal[1], 70) << c.size;
        // AVal3 is read only when Size covers a third point, so with Size 2 the slot stays 0.
        EXPECT_EQ(table.AVal[2], c.expected >= 3 ? 30 : 0) << c.size;
    }
}

TEST(UnitIni, SignalsRoundTripInOneSave)
{
    TempFolder dir;
    const std::string path = dir.File("puf.INI");
    std::vector<TSignalSet> signals(2);
    signals[0].SignalName = "TPST_1";
    signals[0].Addr = 120;
    signals[0].Kind = 1;
    signals[0].Calibration.Size = 2;
    signals[0].Calibration.AVal[1] = 4095;
    signals[0].Calibration.FVal[1] = 12.5;
    signals[1].SignalName = "RVF1";
    // 0xFFFF is the largest address that fits in 16 bits, and it must survive the round trip.
    signals[1].Addr = 0xFFFF;
    signals[1].Calibration.Size = 0;
    IniFile ini(path);
    ASSERT_TRUE(WriteSignals(ini, signals));

    std::vector<TSignalSet> back(2);
    back[0].SignalName = "TPST_1";
    back[1].SignalName = "rvf1"; // section names ignore letter case
    // With the last argument false, Kind is not read, so this 9 must survive.
    back[1].Kind = 9;
    ReadSignals(IniFile(path), back, false);
    EXPECT_EQ(back[0].Addr, 120);
    EXPECT_EQ(back[0].Kind, 0); // Kind only where the unit asks for it
    EXPECT_EQ(back[0].Calibration.Size, 2);
    EXPECT_EQ(back[0].Calibration.AVal[1], 4095);
    EXPECT_EQ(back[0].Calibration.FVal[1], 12.5);
    EXPECT_EQ(back[1].Addr, 0xFFFF);
    EXPECT_EQ(back[1].Kind, 9);
    EXPECT_EQ(back[1].Calibration.Size, 0);
    // With true, Kind is read: 1 for the first signal, and 0 for the second, whose saved Kind was
    // the default.
    ReadSignals(IniFile(path), back, true);
    EXPECT_EQ(back[0].Kind, 1);
    EXPECT_EQ(back[1].Kind, 0);
    // The calibration goes to its own "<name>_calibr" section, in CRLF lines, with 1-based keys.
    // Point 1 holds zeros because AVal[0] and FVal[0] were never set.
    EXPECT_NE(
        ReadFileBytes(path).find("[TPST_1_calibr]\r\nSize=2\r\nAVal1=0\r\nFVal1=0\r\nAVal2=4095\r\nFVal2=12.5\r\n"),
        std::string::npos);
}

TEST(UnitIni, AddressOutside16BitsKeepsTheKnownAddress)
{
    const struct {
        const char* addr;
        uint16_t expected;
    } cases[] = {{"65535", 65535}, {"0x10", 16}, {"65536", 300}, {"-1", 300}, {"junk", 300}};
    for (const auto& c : cases) {
        IniFile ini("/nonexistent/pug.INI");
        ini.SetText(std::string("[LEVEL]\nAddr=") + c.addr + "\n");
        TSignalSet signal;
        signal.SignalName = "LEVEL";
        signal.Addr = 300;
        ReadSignal(ini, signal, false);
        EXPECT_EQ(signal.Addr, c.expected) << c.addr;
    }
}
