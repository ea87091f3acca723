#include "DayLog.h"

#include "Cp1251.h"
#include "DateTime.h"
#include "FileWrite.h"
#include "ProgramPaths.h"

#include <fcntl.h>
#include <filesystem>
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
    const std::string fileName = FormatDateTime("yyyy_mm_dd", clock.Now()) + ".log";
    const std::string path = (folder / fileName).string();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The file is not shared while a line goes in: another holder costs this line.
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ok = ok && WriteAll(fd, Utf8ToCp1251(lineUtf8) + "\r\n");
    close(fd);
    return ok;
}

} // namespace orvex
