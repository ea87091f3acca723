#include "ProgramPaths.h"

#include "ProcessList.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace orvex {

namespace {

std::mutex& OverrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& FolderOverride()
{
    static std::string folder;
    return folder;
}

constexpr std::string_view kDeletedMark = " (deleted)";

std::string RealProgramPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks a program file that was replaced while running.
    if (path.ends_with(kDeletedMark))
        path.resize(path.size() - kDeletedMark.size());
    return path;
}

} // namespace

std::string ProgramPath()
{
    const std::string real = RealProgramPath();
    std::lock_guard lock(OverrideMutex());
    if (FolderOverride().empty())
        return real;
    return FolderOverride() + FileNamePart(real);
}

std::string ProgramFolder()
{
    {
        std::lock_guard lock(OverrideMutex());
        if (!FolderOverride().empty())
            return FolderOverride();
    }
    const std::string real = RealProgramPath();
    return real.substr(0, real.find_last_of('/') + 1);
}

void SetProgramFolder(const std::string& folder)
{
    std::lock_guard lock(OverrideMutex());
    FolderOverride() = folder;
    if (!folder.empty() && folder.back() != '/')
        FolderOverride() += '/';
}

} // namespace orvex
