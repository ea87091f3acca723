#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
// MakeTempFolder makes one that the caller removes itself.

#include <string>
#include <sys/types.h>

namespace orvex::test {

// A new folder "/tmp/<tag>-XXXXXX/" (with the trailing "/"); throws when none can be made.
std::string MakeTempFolder(const std::string& tag = "orvex-test");

class TempFolder {
public:
    // othersMayEnter: programs the test runs as another user may enter the folder and run
    // the programs copied into it.
    explicit TempFolder(const std::string& tag = "orvex-test", bool othersMayEnter = false);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // With a trailing "/".
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }
    // Copies program into the folder under name, runnable by everyone; the new path.
    std::string CopyProgram(const std::string& program, const std::string& name) const;

private:
    std::string path_;
};

// Caps the size of files this process writes, for as long as it lives, so that a write fails
// the way a full disk makes it fail (also for root).
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long savedCurrent_;
    unsigned long savedMax_;
    void (*savedHandler_)(int);
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Permission bits of a file; 0 when it cannot be read.
mode_t ModeOf(const std::string& path);

} // namespace orvex::test
