/*
 * Writes lines to one log file per day and deletes old day files. WriteLogFile takes the file name
 * from the clock's local date, converts the line to code page 1251, and appends it with CR LF
 * under a non-blocking exclusive flock. DeleteOldLogFiles recognises day files by a strict name
 * pattern that must also round-trip through the date formatter. It removes those older than the
 * given number of days.
 */
#include "DayLog.h"

#include "Cp1251.h"
#include "DateTime.h"
#include "FileWrite.h"
#include "ProgramPaths.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <regex>
#include <sys/file.h>
#include <unistd.h>

namespace orvex {

bool WriteLogFile(const std::string& lineUtf8, const std::string& folderName, const Clock& clock)
{
    const std::filesystem::path folder = ProgramFolder() + folderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return false;
    // The date is read for each line, so lines written on either side of midnight go to two files.
    const std::string fileName = FormatDateTime("yyyy_mm_dd", clock.Now()) + ".log";
    const std::string path = (folder / fileName).string();
    // O_APPEND places each write at the current end, even with other writers.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The file is not shared while a line goes in: another holder costs this line.
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Nothing is written when the lock failed; close also releases the lock.
    ok = ok && WriteAll(fd, Utf8ToCp1251(lineUtf8) + "\r\n");
    close(fd);
    return ok;
}

namespace {

// The day of a file named "yyyy_mm_dd.log", or nothing for any other name.
std::optional<TDateTime> DayOfLogFile(const std::string& name)
{
    static const std::regex kDayFile(R"((\d{4})_(\d{2})_(\d{2})\.log)");
    std::smatch match;
    if (!std::regex_match(name, match, kDayFile))
        return std::nullopt;
    const int year = std::stoi(match[1]);
    const int month = std::stoi(match[2]);
    const int day = std::stoi(match[3]);
    const TDateTime date = EncodeDateTime(year, month, day, 0, 0, 0, 0);
    // A name that is no calendar day (2025_02_30) does not come back the same.
    if (FormatDateTime("yyyy_mm_dd", date) + ".log" != name)
        return std::nullopt;
    return date;
}

} // namespace

int DeleteOldLogFiles(const std::string& folderName, int days, const Clock& clock)
{
    const std::filesystem::path folder = ProgramFolder() + folderName;
    // Whole local days: with days = 30, a file dated today minus 31 is deleted and one dated today
    // minus 30 is kept.
    const double today = std::floor(clock.Now());
    std::error_code error;
    int deleted = 0;
    // The error-code forms never throw; a missing folder or a failed step ends the loop, possibly
    // with 0 deleted.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::optional<TDateTime> day = DayOfLogFile(it->path().filename().string());
        std::error_code statError;
        // is_regular_file follows links, so the separate symlink test is what keeps links to
        // regular files from being removed.
        if (!day || !it->is_regular_file(statError) || it->is_symlink(statError))
            continue;
        if (today - std::floor(*day) > days && std::filesystem::remove(it->path(), statError))
            ++deleted;
    }
    return deleted;
}

} // namespace orvex
