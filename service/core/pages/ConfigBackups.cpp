/*
 * Builds the configuration the service is running with and keeps dated text backups of it.
 * ServiceConfig starts from the settings files and database tables. It overlays the main and unit
 * settings as they stand in memory and orders the files the way a backup holds them.
 * KeepConfigBackup writes that text unless the newest backup, ignoring its Written line, is the
 * same. It then prunes the oldest files beyond keep. The pages reach this through PageChanged and
 * the handler stored by SetPageChangeHandler.
 */
#include "ConfigBackups.h"

#include "DateTime.h"
#include "Eventlog.h"
#include "FileWrite.h"
#include "IniFile.h"
#include "ServiceCore.h"
#include "ServiceMain.h"
#include "UnitController.h"
#include "UnitIni.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>

namespace orvex {

namespace {

constexpr const char* kNamePrefix = "orvex-config-";
constexpr const char* kNameEnding = ".txt";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::function<void()>& Handler()
{
    // A function-local static, so the handler exists before any page calls PageChanged.
    static std::function<void()> handler;
    return handler;
}

bool IsBackupName(const std::string& name)
{
    // A name needs the prefix, ".txt" at the end and at least one character between them.
    return name.rfind(kNamePrefix, 0) == 0 && name.size() > std::string(kNamePrefix).size() + 4 &&
           name.compare(name.size() - 4, 4, kNameEnding) == 0;
}

// The backup names of folder, oldest first (the names sort by their date).
std::vector<std::string> BackupNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; such a folder gives
    // an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsBackupName(name) && entry.is_regular_file(ec))
            names.push_back(name);
    }
    // Names with the yyyymmdd-hhnnss stamp sort in time order as plain strings.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadWhole(const std::string& path)
{
    // A file that cannot be opened reads as empty, so it never equals a real configuration.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text without its "Written:" line, so that two backups of one configuration compare equal.
std::string WithoutStamp(const std::string& text)
{
    // Example: "A\nWritten: X\nB" becomes "A\nB". With no newline after the stamp, the text ends
    // where the stamp began.
    const size_t at = text.find("\nWritten: ");
    if (at == std::string::npos)
        return text;
    const size_t end = text.find('\n', at + 1);
    return text.substr(0, at) + (end == std::string::npos ? std::string() : text.substr(end));
}

} // namespace

bool KeepConfigBackup(const std::string& programFolder, PlantConfig config, int keep, TDateTime now,
                      std::string& written, std::string& error)
{
    written.clear();
    // keep of zero or less turns backups off, and this counts as success with nothing written.
    if (keep <= 0)
        return true;
    const std::string folder =
        programFolder + (programFolder.empty() || programFolder.back() == '/' ? "" : "/") + kBackupFolderName;
    std::error_code ec;
    // create_directories returns true only when it made the folder, so the mode is set only on a
    // new folder.
    if (std::filesystem::create_directories(folder, ec))
        ::chmod(folder.c_str(), kFolderMode);
    if (ec) {
        error = "cannot make " + folder + ": " + ec.message();
        return false;
    }
    config.Written = FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
    const std::string text = FormatPlantConfig(config);
    std::vector<std::string> names = BackupNames(folder);
    // Only the newest backup is compared, so a configuration returning to an older state is
    // written again.
    if (!names.empty() && WithoutStamp(ReadWhole(folder + "/" + names.back())) == WithoutStamp(text))
        return true;
    // Two changes within one second get a counter, which still sorts after the first.
    const std::string stem = folder + "/" + kNamePrefix + FormatDateTime("yyyymmdd-hhnnss", now);
    std::string path = stem + kNameEnding;
    // The counter grows until no file has that name, so an existing backup is never overwritten.
    for (int n = 1; std::filesystem::exists(path, ec); ++n)
        path = stem + "-" + std::to_string(n) + kNameEnding;
    if (!ReplaceFile(path, text, kFileMode, true, error))
        return false;
    written = path;
    names = BackupNames(folder);
    // Example: keep 3 with 5 names removes the first two, the oldest ones. The list is read again
    // so that it includes the file just written.
    for (size_t i = 0; i + static_cast<size_t>(keep) < names.size(); ++i)
        std::filesystem::remove(folder + "/" + names[i], ec);
    return true;
}

bool ServiceConfig(ServiceCore& core, PlantConfig& config, std::string& error)
{
    const std::string folder = core.ProgramFolder();
    if (!ReadConfigFiles(folder, config, error))
        return false;
    // Replaces the read file of the same name, or appends it when the folder had no such file.
    const auto put = [&config](PlantConfig::File file) {
        for (auto& known : config.Files) {
            if (known.Name == file.Name) {
                known = std::move(file);
                return;
            }
        }
        config.Files.push_back(std::move(file));
    };
    // The files as the next save would write them; nothing is saved here (no EndUpdate).
    {
        // BeginUpdate without EndUpdate builds the file's text in memory and leaves the file on
        // disk untouched.
        IniFile ini(folder + kMainSettingsFileName);
        ini.BeginUpdate();
        core.Settings().WriteKeys(ini);
        put(ConfigFileOf(ini, kMainSettingsFileName));
    }
    for (int i = 0; i < UNIT_COUNT; ++i) {
        UnitController* unit = core.Unit(static_cast<size_t>(i));
        if (unit == nullptr)
            continue;
        IniFile ini(unit->IniFileName);
        ini.BeginUpdate();
        WriteUnitMain(ini, UnitMainSettings{unit->PortName(), unit->PortSpeed(), unit->AverageLen()});
        {
            // The signals are written under the controller's lock, which is the lock the
            // calibration page writes under.
            std::lock_guard lock(unit->SignalsMutex());
            WriteSignals(ini, unit->Signals);
        }
        put(ConfigFileOf(ini, std::filesystem::path(unit->IniFileName).filename().string()));
    }
    // The order of a backup read from the folder, so that both compare line by line.
    std::stable_sort(config.Files.begin(), config.Files.end(), [](const auto& a, const auto& b) {
        // Main settings rank first, unit files follow in unit order, and any other file ranks
        // last. stable_sort keeps files of equal rank in the order they were read.
        const auto rank = [](const std::string& name) {
            if (name == kMainSettingsFileName)
                return 0;
            for (int i = 0; i < UNIT_COUNT; ++i)
                if (name == ServiceMain::UnitIniName(i))
                    return 1 + i;
            return 1 + UNIT_COUNT;
        };
        return rank(a.Name) < rank(b.Name);
    });
    // Without the work connection, the configuration holds no tables at all rather than stale
    // ones.
    config.Tables.clear();
    if (core.WorkConnected() && !ReadConfigTables(core.WorkConnection(), config, error))
        return false;
    return true;
}

bool WriteServiceBackup(ServiceCore& core)
{
    PlantConfig config;
    std::string error;
    std::string written;
    // The calls short-circuit: a configuration that could not be read is never written.
    if (ServiceConfig(core, config, error) &&
        KeepConfigBackup(core.ProgramFolder(), std::move(config), core.Settings().BackupCount, core.GetClock().Now(),
                         written, error))
        return true;
    const std::string event = "Резервная копия настроек не записана: " + error;
    PutEventTo(core.Events(), event.c_str(), EK_SYSTEM);
    return false;
}

void SetPageChangeHandler(std::function<void()> handler)
{
    Handler() = std::move(handler);
}

void PageChanged()
{
    if (Handler())
        Handler()();
}

} // namespace orvex
