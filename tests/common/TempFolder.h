#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.

#include <string>
#include <sys/types.h>

namespace orvex::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // With a trailing "/".
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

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
