// The plant's configuration in one file: orvex-settings backup and restore against two fresh
// databases of the private server, the file format's refusals, and the service's own dated
// backups after a change made through a page.

#include "BackupCommand.h"
#include "CalibrationEditor.h"
#include "ChildProcess.h"
#include "ConfigBackups.h"
#include "CoreFixture.h"
#include "IniFile.h"
#include "PlantBackup.h"
#include "Database.h"
#include "FakeClock.h"
#include "HardConnect.h"
#include "ReceiveControl.h"
#include "SignalTableEditor.h"
#include "Puf_ctrl.h"
#include "Puo_ctrl.h"
#include "ServiceMain.h"
#include "Utils.h"
#include "ServiceSettings.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// The login of a folder's service to the private server.
void WriteLogin(const std::string& folder)
{
    ServiceSettings settings;
    settings.HostName = TestDatabase::Host();
    settings.Login = TestDatabase::User();
    settings.Password = TestDatabase::Password();
    // Only host, login and password are written. The folder therefore has a main file with a login
    // and no plant settings, which a restore must fill in while keeping this login.
    ASSERT_TRUE(settings.SaveSettings(folder + kMainSettingsFileName));
}

// A plant like the demo's: settings files as the service writes them, the demo signal plan,
// calibration points and constants.
void MakePlant(const std::string& folder, TestDatabase& db)
{
    ServiceSettings settings;
    settings.HostName = TestDatabase::Host();
    settings.Login = TestDatabase::User();
    settings.Password = TestDatabase::Password();
    // The non-login settings get values unlike their defaults, so a restore can be shown to carry
    // them over; DatabaseSize 365 is checked after the restore.
    settings.DatabaseSize = 365;
    settings.AutoHide = true;
    settings.BackupCount = 12;
    settings.ZTN = 2.5;
    ASSERT_TRUE(settings.SaveSettings(folder + kMainSettingsFileName));
    // Six unit files. Each has the same signal TPST_1 at address 120 with two calibration points,
    // (0; 0) and (4095; 12.5), and an average length of 60. Only puf uses a device path as its
    // port.
    const struct {
        const char* file;
        const char* port;
        int speed;
    } units[] = {{"puf.INI", "/dev/ttyUSB0", 19200}, {"puo1.INI", "COM5", 57600}, {"puo2.INI", "COM6", 57600},
                 {"puo3.INI", "COM7", 57600},        {"pug.INI", "COM8", 57600},  {"pkn.INI", "COM9", 57600}};
    for (const auto& unit : units) {
        IniFile ini(folder + unit.file);
        // The writes are batched between BeginUpdate and EndUpdate. EndUpdate's result is checked
        // and its error is printed.
        ini.BeginUpdate();
        ini.WriteString("main", "PortName", unit.port);
        ini.WriteInteger("main", "PortSpeed", unit.speed);
        ini.WriteInteger("main", "AverageLen", 60);
        ini.WriteInteger("TPST_1", "Addr", 120);
        ini.WriteInteger("TPST_1", "Kind", 0);
        ini.WriteInteger("TPST_1_calibr", "Size", 2);
        ini.WriteFloat("TPST_1_calibr", "AVal1", 0);
        ini.WriteFloat("TPST_1_calibr", "AVal2", 4095);
        ini.WriteFloat("TPST_1_calibr", "FVal1", 0);
        ini.WriteFloat("TPST_1_calibr", "FVal2", 12.5);
        ASSERT_TRUE(ini.EndUpdate()) << ini.LastError();
    }
    // A port's time-out file is named after the port's base name followed by SET.INI; the backup
    // must include it. The log file and notes.INI are files the backup must leave out.
    IniFile timeouts(folder + "ttyUSB0SET.INI");
    ASSERT_TRUE(timeouts.WriteInteger("timeouts", "ReadTotalTimeoutConstant", 150));
    std::filesystem::create_directory(folder + "SYS_LOG");
    WriteFileBytes(folder + "SYS_LOG/16.12.2026.log", "not configuration\n");
    WriteFileBytes(folder + "notes.INI", "[x]\ny=1\n");

    for (const std::string& sql : ScriptStatements(SourceDir() + "/db/demo-signals.sql"))
        db.Exec(sql);
    // A small value, so the restore listing must write this point as 0.00125.
    db.Exec("update kalibr set FVal=1.25e-3 where SignalName='TRRS1' and AVal=100");
    // A NULL constant and a value with a backslash sequence, to exercise how the backup writes its
    // tab-separated rows.
    db.Exec("insert into setup values ('KVF1', '0.0166667'), ('KGF1', NULL), ('Note', 'tab\\there')");
}

std::vector<std::string> SetupRows(TestDatabase& db)
{
    // The three set-up tables are read in a fixed order, so two databases filled in different
    // orders still compare equal.
    std::vector<std::string> rows;
    for (const char* sql : {"select * from `signal` order by SignalName",
                            "select * from kalibr order by SignalName, AVal", "select * from setup order by ConstName"})
        for (const std::string& row : db.Rows(sql))
            rows.push_back(row);
    return rows;
}

struct CommandResult {
    // Stays -1 unless a command result fills it in.
    int code = -1;
    std::string out;
    std::string err;
};

CommandResult Backup(const std::string& folder, const std::string& file, const std::string& database)
{
    std::ostringstream out, err;
    // Output and errors are captured separately, so tests can look for listing lines in out and
    // for refusal reasons in err.
    const int code = RunBackupCommand(folder, file, database, out, err);
    return {code, out.str(), err.str()};
}

CommandResult Restore(const std::string& folder, const std::string& file, bool apply, const std::string& database)
{
    std::ostringstream out, err;
    const int code = RunRestoreCommand(folder, file, apply, database, out, err);
    return {code, out.str(), err.str()};
}

// What the service of folder works with once it has started and connected: every unit's port,
// average and signals with their addresses, coding and calibration points, as text. The wire
// bytes of a poll and the values of a record follow from these alone.
std::string LoadedConfiguration(const std::string& folder, const std::string& database)
{
    // The fake clock and a local event queue give a service that is never started. Only its
    // controllers are created, and signals are loaded from the named database.
    FakeClock clock;
    TEventFIFO events(1000, clock);
    ServiceMain service(clock, database, folder, events);
    service.CreateControllers();
    Database db(database);
    SetConnectionParam(db.Params, "HostName", TestDatabase::Host());
    SetConnectionParam(db.Params, "User_Name", TestDatabase::User());
    SetConnectionParam(db.Params, "Password", TestDatabase::Password());
    // On failure the text starts with "not loaded", so two failed loads still differ from a good
    // one and show the database error.
    if (!db.Open() || !service.Flotation()->LoadSignals(db))
        return "not loaded: " + db.LastError();
    std::ostringstream text;
    for (int i = 0; i < UNIT_COUNT; ++i) {
        UnitController* unit = service.Unit(i);
        text << ServiceMain::UnitIniName(i) << " " << unit->PortName() << " " << unit->PortSpeed() << " "
             << unit->AverageLen() << "\n";
        // Signals are read under the unit's own signal mutex.
        std::lock_guard lock(unit->SignalsMutex());
        for (const TSignalSet& signal : unit->Signals) {
            text << "  " << signal.SignalName << " " << signal.DevNum << " " << signal.Addr << " " << signal.Kind << " "
                 << signal.InverseBytes << signal.InverseWords << ":";
            // Points are listed up to the declared Size, but never past the table's capacity.
            for (int k = 0; k < signal.Calibration.Size && k < CalibrationTable::kCapacity; ++k)
                text << " " << signal.Calibration.AVal[k] << "=" << signal.Calibration.FVal[k];
            text << "\n";
        }
    }
    return text.str();
}

class PlantBackupTest : public ::testing::Test {
protected:
    // The two databases are shared by the whole suite. SetUp clears both before each test.
    static void SetUpTestSuite()
    {
        source_ = std::make_unique<TestDatabase>("backup_src");
        target_ = std::make_unique<TestDatabase>("backup_dst");
    }
    static void TearDownTestSuite()
    {
        source_.reset();
        target_.reset();
    }

    void SetUp() override
    {
        ORVEX_REQUIRE_DATABASE(*source_);
        ORVEX_REQUIRE_DATABASE(*target_);
        ASSERT_TRUE(source_->Clear());
        ASSERT_TRUE(target_->Clear());
        // Each test starts with the plant built in plant_ on the source database, a fresh_ folder
        // holding only a login, and work_ for the backup file.
        MakePlant(plant_.Path(), *source_);
        WriteLogin(fresh_.Path());
    }

    static inline std::unique_ptr<TestDatabase> source_;
    static inline std::unique_ptr<TestDatabase> target_;
    TempFolder plant_{"orvex-plant"};
    TempFolder fresh_{"orvex-fresh"};
    TempFolder work_{"orvex-backup"};
};

TEST_F(PlantBackupTest, RestoredIntoAFreshFolderAndDatabaseGivesTheSameFilesAndTables)
{
    const std::string file = work_.File("plant.txt");
    const CommandResult backup = Backup(plant_.Path(), file, source_->Name());
    ASSERT_EQ(backup.code, kSettingsOk) << backup.err;
    const std::string text = ReadFileBytes(file);
    // The backup holds neither the password nor the host.
    EXPECT_EQ(text.find("Password"), std::string::npos) << "no password in a backup";
    EXPECT_EQ(text.find(TestDatabase::Host()), std::string::npos) << "no login in a backup";
    // The port time-out file is included, while notes.INI, which is not a settings file, is not.
    EXPECT_NE(text.find("=== file ttyUSB0SET.INI"), std::string::npos);
    EXPECT_EQ(text.find("notes.INI"), std::string::npos);
    EXPECT_NE(text.find("Note\ttab\\there"), std::string::npos) << text;

    // Without --apply: the changes are listed, nothing is changed.
    const std::string freshMain = ReadFileBytes(fresh_.File(kMainSettingsFileName));
    // A dry restore into the fresh folder lists every new file, signal and calibration and says
    // nothing was changed. The target tables stay empty, no unit file appears, and the fresh main
    // file keeps its exact bytes.
    const CommandResult shown = Restore(fresh_.Path(), file, false, target_->Name());
    ASSERT_EQ(shown.code, kSettingsOk) << shown.err;
    EXPECT_NE(shown.out.find("puo1.INI: new file"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("signal RVF1: new"), std::string::npos) << shown.out;
    // A calibration missing from the target is listed as going from no points to the backup's
    // points.
    EXPECT_NE(shown.out.find("calibration paf_data/TRRS1 (table kalibr): no points -> (0; 0) (100; 0.00125)"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("nothing was changed"), std::string::npos);
    EXPECT_EQ(target_->Count("signal"), 0);
    EXPECT_EQ(target_->Count("kalibr"), 0);
    EXPECT_FALSE(std::filesystem::exists(fresh_.File("puf.INI")));
    EXPECT_EQ(ReadFileBytes(fresh_.File(kMainSettingsFileName)), freshMain);

    // After apply, the set-up tables and every unit and time-out file match the plant. The file
    // left out of the backup is still not created.
    const CommandResult applied = Restore(fresh_.Path(), file, true, target_->Name());
    ASSERT_EQ(applied.code, kSettingsOk) << applied.err;
    EXPECT_EQ(SetupRows(*target_), SetupRows(*source_));
    for (const char* name : {"puf.INI", "puo1.INI", "puo2.INI", "puo3.INI", "pug.INI", "pkn.INI", "ttyUSB0SET.INI"})
        EXPECT_EQ(ReadFileBytes(fresh_.File(name)), ReadFileBytes(plant_.File(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(fresh_.File("notes.INI")));
    // The main file: the plant's settings with the fresh folder's own login.
    PlantConfig::File restored, original;
    std::string error;
    // The main file is compared as parsed settings, key by key in order, not as bytes.
    ASSERT_TRUE(ReadConfigFile(fresh_.File(kMainSettingsFileName), kMainSettingsFileName, restored, error));
    ASSERT_TRUE(ReadConfigFile(plant_.File(kMainSettingsFileName), kMainSettingsFileName, original, error));
    ASSERT_EQ(restored.Settings.size(), original.Settings.size());
    for (size_t i = 0; i < original.Settings.size(); ++i)
        EXPECT_EQ(restored.Settings[i].Key + "=" + restored.Settings[i].Value,
                  original.Settings[i].Key + "=" + original.Settings[i].Value);
    ServiceSettings login;
    ASSERT_TRUE(login.LoadSettings(fresh_.File(kMainSettingsFileName)));
    // The fresh folder's own password is kept, while the plant's DatabaseSize is taken over.
    EXPECT_EQ(login.Password, TestDatabase::Password());
    EXPECT_EQ(login.DatabaseSize, 365);
    // The restored main file can be read and written only by its owner.
    EXPECT_EQ(std::filesystem::status(fresh_.File(kMainSettingsFileName)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The restored plant starts with the same units, signals and calibrations.
    const std::string loaded = LoadedConfiguration(plant_.Path(), source_->Name());
    // RVF1 as loaded: DevNum 1, address 257, kind 0, both inverse flags 0, and points 0=0 and
    // 10000=1000.
    EXPECT_NE(loaded.find("  RVF1 1 257 0 00: 0=0 10000=1000\n"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("puf.INI /dev/ttyUSB0 19200 60"), std::string::npos) << loaded;
    // The fresh folder on the target database loads the same text as the plant on the source.
    EXPECT_EQ(LoadedConfiguration(fresh_.Path(), target_->Name()), loaded);

    // Restored once, the same backup has nothing more to change.
    const CommandResult again = Restore(fresh_.Path(), file, false, target_->Name());
    ASSERT_EQ(again.code, kSettingsOk) << again.err;
    EXPECT_NE(again.out.find("Nothing to change."), std::string::npos) << again.out;
}

TEST_F(PlantBackupTest, RestoreNamesEveryChangedItemAndApplyPutsItBack)
{
    const std::string file = work_.File("plant.txt");
    ASSERT_EQ(Backup(plant_.Path(), file, source_->Name()).code, kSettingsOk);
    // Mistaken edits after the backup, each named by the restore.
    struct Case {
        std::function<void()> edit;
        const char* named;
    } cases[] = {
        {[&] { source_->Exec("update kalibr set FVal=260 where SignalName='RVF1' and AVal=10000"); },
         "calibration paf_data/RVF1 (table kalibr): (0; 0) (10000; 260) -> (0; 0) (10000; 1000)"},
        {[&] { source_->Exec("update `signal` set Addr=999 where SignalName='RGF1'"); },
         "signal RGF1: Addr 999 -> 258"},
        {[&] { source_->Exec("delete from `signal` where SignalName='KDP2'"); }, "signal KDP2: new ("},
        {[&] { source_->Exec("update setup set ConstVal='2' where ConstName='KVF1'"); },
         "constant KVF1: ConstVal 2 -> 0.0166667"},
        {[&] { IniFile(plant_.File("puo1.INI")).WriteFloat("TPST_1_calibr", "FVal2", 13); },
         "puo1.INI [TPST_1_calibr] FVal2 (calibration of TPST_1): 13 -> 12.5"},
        {[&] { IniFile(plant_.File("puf.INI")).WriteString("main", "PortName", "/dev/ttyUSB1"); },
         "puf.INI [main] PortName: /dev/ttyUSB1 -> /dev/ttyUSB0"},
        {[&] { IniFile(plant_.File("pkn.INI")).WriteInteger("extra", "Key", 5); },
         "pkn.INI [extra] Key: 5 -> (removed)"},
    };
    // All edits are made before one restore, so its listing must name every one of them together.
    for (const auto& c : cases)
        c.edit();
    const std::vector<std::string> edited = SetupRows(*source_);
    const std::string editedPuo = ReadFileBytes(plant_.File("puo1.INI"));

    // Each line reads as the current value, then an arrow, then the backup's value. A deleted
    // signal is listed as new, and a key added after the backup is listed as removed.
    const CommandResult shown = Restore(plant_.Path(), file, false, source_->Name());
    ASSERT_EQ(shown.code, kSettingsOk) << shown.err;
    for (const auto& c : cases)
        EXPECT_NE(shown.out.find(c.named), std::string::npos) << c.named << " in\n" << shown.out;
    // The dry run changes neither the tables nor the edited file.
    EXPECT_EQ(SetupRows(*source_), edited) << "restore without --apply changed the database";
    EXPECT_EQ(ReadFileBytes(plant_.File("puo1.INI")), editedPuo) << "restore without --apply changed a file";

    const CommandResult applied = Restore(plant_.Path(), file, true, source_->Name());
    ASSERT_EQ(applied.code, kSettingsOk) << applied.err;
    // After apply the edited values are back, and the extra section of pkn.INI is gone.
    EXPECT_EQ(source_->Rows("select FVal from kalibr where SignalName='RVF1' and AVal=10000"),
              std::vector<std::string>{"1000"});
    EXPECT_EQ(IniFile(plant_.File("puo1.INI")).ReadFloat("TPST_1_calibr", "FVal2", 0), 12.5);
    EXPECT_FALSE(IniFile(plant_.File("pkn.INI")).SectionExists("extra"));
    // A second dry run then finds nothing to change.
    EXPECT_NE(Restore(plant_.Path(), file, false, source_->Name()).out.find("Nothing to change."), std::string::npos);
}

// A program file of the folder's name runs: a sleeping copy stands in for it, found by the
// process list exactly as the service would be.
class RunningProgram {
public:
    // Copies /bin/sleep under the program's name into the folder and runs it for 60 seconds. The
    // process's program file then lies in that folder.
    RunningProgram(const std::string& folder, const std::string& name)
    {
        const std::string path = folder + name;
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ChildProcessOptions sleeper;
        sleeper.argv = {path, "60"};
        // The test checks for a positive pid before relying on the process.
        pid_ = StartChildProcess(sleeper);
    }
    ~RunningProgram()
    {
        // Kills and then waits for the child, so no process of that name is left between loop
        // rounds or after the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST_F(PlantBackupTest, ApplyIsRefusedWhileTheServiceOrItsWatchdogRuns)
{
    const std::string file = work_.File("plant.txt");
    ASSERT_EQ(Backup(plant_.Path(), file, source_->Name()).code, kSettingsOk);
    // Both the service and its watchdog block an apply.
    for (const char* program : {"ORVEX_Service", "ORVEXCTRL"}) {
        RunningProgram running(fresh_.Path(), program);
        ASSERT_GT(running.Pid(), 0);
        // The process shows its program file once exec is done.
        for (int i = 0; i < 200 && RunningPrograms(fresh_.Path()).empty(); ++i)
            ::usleep(10'000);
        // While either runs, apply fails and names the program and its pid. Nothing is written to
        // the target database or the folder.
        const CommandResult refused = Restore(fresh_.Path(), file, true, target_->Name());
        EXPECT_EQ(refused.code, kSettingsFailed) << program;
        EXPECT_NE(refused.err.find(std::string(program) + " (process " + std::to_string(running.Pid()) + ")"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(target_->Count("signal"), 0) << program;
        EXPECT_FALSE(std::filesystem::exists(fresh_.File("puf.INI"))) << program;
        // Showing the changes needs no stopped service.
        EXPECT_EQ(Restore(fresh_.Path(), file, false, target_->Name()).code, kSettingsOk);
    }
    // Once both copies are gone, no program is reported and the same apply succeeds.
    EXPECT_EQ(RunningPrograms(fresh_.Path()), "");
    EXPECT_EQ(Restore(fresh_.Path(), file, true, target_->Name()).code, kSettingsOk);
    EXPECT_GT(target_->Count("signal"), 0);
}

TEST(PlantBackupFormat, RefusesWhatIsNotAWholeBackupOfAKnownFormat)
{
    // A minimal valid header; the malformed cases below are built on it.
    const std::string head = "ORVEX plant configuration, format 1\nWritten: 2026-12-16 10:00:00\n";
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"[main]\nPortName=COM1\n=== end\n", "not an ORVEX configuration backup"},
        {"ORVEX plant configuration, format 2\n=== end\n", "format 2 is not known"},
        {head + "=== file puf.INI\n[main]\nPortName=COM1\n", "incomplete"},
        {head + "=== file ../puf.INI\n=== end\n", "not a settings file"},
        {head + "=== file /etc/passwdSET.INI\n=== end\n", "not a settings file"},
        {head + "=== file puf.INI\nPortName=COM1\n=== end\n", "expected \"[section]\""},
        {head + "=== table control_log: Id\n=== end\n", "not a set-up table"},
        {head + "=== table setup: ConstName ConstVal Extra\n=== end\n", "not those of the schema"},
        {head + "=== table kalibr: ObjectName SignalName AVal FVal\npaf_data\tRVF1\tnan\t1\n=== end\n",
         "is not a number"},
        {head + "=== table kalibr: ObjectName SignalName AVal FVal\npaf_data\tRVF1\t1\n=== end\n", "needs 4 fields"},
        {head + "=== table signal: SignalName DevNum BlockNum PropNum Addr Kind InverseBytes InverseWords\n"
                "RVF1`; drop table x\t1\t1\t1\t257\t0\t0\t0\n=== end\n",
         "signal name"},
        {head + "=== table setup: ConstName ConstVal\nK\tbad\\q\n=== end\n", "bad escape"},
        {head + "=== end\n[main]\n", "text after"},
    };
    // Each case must fail to parse, with an error containing the given reason. The refused cases
    // include an empty or foreign text, an unknown format, a missing end, a path outside the
    // folder, a body without a section, a table that is not a set-up table or has the wrong
    // columns, a non-numeric or short row, a signal name holding a backtick and a semicolon, an
    // unknown escape, and text after the end.
    for (const auto& c : cases) {
        PlantConfig config;
        std::string error;
        EXPECT_FALSE(ParsePlantConfig(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error << " for\n" << c.text;
    }
    // A hand-made login line in the main file is not taken over.
    PlantConfig config;
    std::string error;
    // HostName and Password are dropped from the main file when it is parsed. Of the three lines
    // only DatabaseSize remains.
    ASSERT_TRUE(ParsePlantConfig(head + "=== file ORVEX_Service.INI\n[MySQL]\nHostName=evil\nPassword=1\n"
                                        "DatabaseSize=90\n=== end\n",
                                 config, error))
        << error;
    ASSERT_EQ(config.Files.size(), 1u);
    ASSERT_EQ(config.Files[0].Settings.size(), 1u);
    EXPECT_EQ(config.Files[0].Settings[0].Key, "DatabaseSize");
    // The time-out file of a port named by its stable link.
    EXPECT_TRUE(ParsePlantConfig(head + "=== file usb-FTDI_A50285BI-if00:port0SET.INI\n[timeouts]\nX=1\n=== end\n",
                                 config, error))
        << error;
}

TEST(PlantBackupFormat, KeepsTheNewestBackupsAndSkipsAnUnchangedOne)
{
    TempFolder folder("orvex-keep");
    PlantConfig config;
    config.Files.push_back({"puf.INI", {{"main", "PortName", "COM1"}}});
    const TDateTime day = 46'000; // a day in 2025
    std::vector<std::string> written;
    // Four configurations that differ only in port, i / 86400 days apart, so each is one second
    // after the one before. With a limit of 3 the first file is removed.
    for (int i = 0; i < 4; ++i) {
        config.Files[0].Settings[0].Value = "COM" + std::to_string(i + 1);
        std::string path, error;
        ASSERT_TRUE(KeepConfigBackup(folder.Path(), config, 3, day + i / 86'400.0, path, error)) << error;
        ASSERT_FALSE(path.empty());
        written.push_back(path);
    }
    // The same configuration again, later: nothing new.
    std::string path, error;
    // The same configuration a day later writes nothing and gives an empty path.
    ASSERT_TRUE(KeepConfigBackup(folder.Path(), config, 3, day + 1, path, error));
    EXPECT_EQ(path, "");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.File(kBackupFolderName)))
        kept.push_back(entry.path().string());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, std::vector<std::string>(written.begin() + 1, written.end()));
    // The file name carries the moment to the second. The fourth backup, written 3 seconds into
    // the day, ends in 000003.
    EXPECT_EQ(std::filesystem::path(written.back()).filename().string(), "orvex-config-20251209-000003.txt");
    PlantConfig back;
    ASSERT_TRUE(ParsePlantConfig(ReadFileBytes(written.back()), back, error)) << error;
    EXPECT_EQ(back.Files[0].Settings[0].Value, "COM4");
    // The Written header holds the same moment as the file name.
    EXPECT_EQ(back.Written, "2025-12-09 00:00:03");
    // BackupCount 0: none.
    ASSERT_TRUE(KeepConfigBackup(folder.Path(), config, 0, day + 2, path, error));
    EXPECT_EQ(path, "");
}

// The service writes a backup after a change made through a page, with what it now works with:
// a jig panel's new points are in it before any settings file holds them.
class ServiceBackups : public CoreFixture {};

TEST_F(ServiceBackups, APageChangeLeavesADatedBackupOfTheConfigurationInUse)
{
    // Returns quietly when the fixture is not ready.
    if (!Ready())
        return;
    Connect();
    for (const std::string& sql : ScriptStatements(SourceDir() + "/db/demo-signals.sql"))
        db_->Exec(sql);
    auto jig = std::make_unique<TPUO_control>(*core_, folder_ + "puo1.INI");
    TPUO_control* unit = jig.get();
    core_->SetUnit(UNIT_PUO1, std::move(jig));
    // A non-zero BackupCount makes the service keep backups.
    core_->MutableSettings().BackupCount = 2;
    // Every page change now writes a service backup. The handler is cleared again after the save
    // so that it cannot act beyond this step.
    SetPageChangeHandler([this] { WriteServiceBackup(*core_); });
    CalibrationEditor editor(*core_, nullptr);
    editor.ComboBoxObjectNameChange(UNIT_PUO1);
    editor.ComboBoxSignalNameChange(0);
    const std::string signal = unit->SignalNames.at(0);
    std::string error;
    // A negative result means the cell was refused, and error says why.
    ASSERT_GE(editor.SetCell(0, CalibrationEditor::ColumnFVal, "77.5", error), 0) << error;
    ASSERT_TRUE(editor.ButSaveClick());
    SetPageChangeHandler(nullptr);
    // The page does not write the unit file. The backup still holds the new point, taken from what
    // the controller now works with.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "puo1.INI")) << "the page saved the unit file";

    std::vector<std::string> backups;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + kBackupFolderName))
        backups.push_back(entry.path().string());
    // One page change leaves exactly one backup.
    ASSERT_EQ(backups.size(), 1u);
    const std::string text = ReadFileBytes(backups[0]);
    PlantConfig config;
    ASSERT_TRUE(ParsePlantConfig(text, config, error)) << error;
    const PlantConfig::File* puo = config.FindFile("puo1.INI");
    ASSERT_NE(puo, nullptr) << text;
    bool found = false;
    for (const auto& s : puo->Settings)
        found = found || (s.Section == signal + "_calibr" && s.Key == "FVal1" && s.Value == "77.5");
    EXPECT_TRUE(found) << text;
    const PlantConfig::Table* signals = config.FindTable("signal");
    ASSERT_NE(signals, nullptr);
    EXPECT_FALSE(signals->Rows.empty());
    // The service's backup also leaves out the password.
    EXPECT_EQ(text.find("Password"), std::string::npos);
}

TEST_F(ServiceBackups, EveryPageThatChangesTheConfigurationAsksForABackup)
{
    if (!Ready())
        return;
    Connect();
    for (const std::string& sql : ScriptStatements(SourceDir() + "/db/demo-signals.sql"))
        db_->Exec(sql);
    core_->SetUnit(UNIT_PUO1, std::make_unique<TPUO_control>(*core_, folder_ + "puo1.INI"));
    int asked = 0;
    // Counts the page's requests for a backup instead of writing one.
    SetPageChangeHandler([&asked] { ++asked; });
    SignalTableEditor signals(core_->WorkConnection());
    ASSERT_TRUE(signals.Open());
    HardConnectTable ports;
    ports.Fill(core_->Units());
    ports.Rows.resize(UNIT_PUO1 + 1); // the units this core has
    CalibrationEditor calibration(*core_, nullptr);
    const struct {
        const char* page;
        std::function<bool()> change;
        bool asks;
    } cases[] = {
        {"signal plan",
         [&] {
             std::string e;
             return signals.SetCell(0, SignalTableEditor::PropNum, "7", e);
         },
         true},
        {"signal plan, refused",
         [&] {
             std::string e;
             return signals.SetCell(0, SignalTableEditor::Kind, "x", e);
         },
         false},
        {"ports", [&] { return ports.ButApplyHardConnectClick(core_->Units()); }, true},
        {"receive settings",
         [&] {
             ReceiveFields fields = FormShow(core_->Settings());
             fields.DatabaseSize = "90";
             std::string e;
             return ButMySQL_setClick(fields, core_->MutableSettings(), e);
         },
         true},
        {"receive settings, refused",
         [&] {
             ReceiveFields fields = FormShow(core_->Settings());
             fields.DatabaseSize = "ninety";
             std::string e;
             return ButMySQL_setClick(fields, core_->MutableSettings(), e);
         },
         false},
        {"average length",
         [&] {
             calibration.ComboBoxObjectNameChange(UNIT_PUO1);
             return calibration.ButResetFlyAverageClick("30");
         },
         true},
    };
    for (const auto& c : cases) {
        const int before = asked;
        // Each change returns whether it was accepted. An accepted change asks for exactly one
        // backup, and a refused one asks for none.
        EXPECT_EQ(c.change(), c.asks) << c.page;
        EXPECT_EQ(asked - before, c.asks ? 1 : 0) << c.page;
    }
    SetPageChangeHandler(nullptr);
}

} // namespace
