/*
 * Gives the running program's path and folder from /proc/self/exe, or from a folder override held
 * in a function-local static string. A function-local mutex guards that override, and
 * SetProgramFolder stores it with a trailing '/'.
 */
#include "ProgramPaths.h"

#include "ProcessList.h"

#include <mutex>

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

std::string RealProgramPath()
{
    return ProgramFileOfLink("/proc/self/exe");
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
    // With no '/', npos + 1 wraps to 0 and the result is empty.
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
