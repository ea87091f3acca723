#pragma once
// Settings files: "[section]" lines followed by "key=value" lines, sections and keys compared
// without regard to letter case, code page 1251 on disk, UTF-8 through this interface.
// Every write reaches the file at once (unless inside BeginUpdate/EndUpdate) by writing a
// temporary file in the same folder, flushing it and renaming it over the old one, so a crash
// never leaves a truncated file. Lines that are not written stay as they were.
// Not thread-safe: one owner thread per object.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex {

class IniFile {
public:
    // Reads path if it exists; a missing file is an empty one. fileMode, when given, is the
    // permission every save gives the file (0600 for files holding a password).
    explicit IniFile(std::string path, std::optional<mode_t> fileMode = std::nullopt);

    const std::string& Path() const { return path_; }
    // Text of the last failed read or write of the file; empty when none failed.
    const std::string& LastError() const { return lastError_; }

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Section names in file order, and the keys of a section in its order, each name once (as
    // the readers see it: the first of equal names counts).
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(const std::string& section) const;

    // Readers give def when the key is missing or its value cannot be converted.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    double ReadFloat(const std::string& section, const std::string& key, double def) const;

    // Writers return false (and set LastError) when the file could not be written, or when it
    // exists but could not be read (saving would lose its other keys). value of
    // WriteString must not hold a line break (it would split the line); such a value is refused.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int32_t value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);
    bool WriteFloat(const std::string& section, const std::string& key, double value);

    // Between BeginUpdate and the matching EndUpdate writes stay in memory; EndUpdate saves
    // them in one replace. Nested pairs save at the outermost EndUpdate.
    void BeginUpdate();
    bool EndUpdate();

    // Replaces the content in memory with text as it would be read from the file (code page
    // 1251, any line breaks); nothing is saved.
    void SetText(const std::string& cp1251Text);

    // Re-reads the file from disk, dropping unsaved changes. False when it exists but cannot
    // be read.
    bool Reload();

private:
    // Index range [begin, end) of the lines of a section's body; nullopt when missing.
    struct SectionRange {
        size_t begin;
        size_t end;
    };
    std::optional<SectionRange> FindSection(const std::string& sectionCp1251) const;
    std::optional<size_t> FindKey(const SectionRange& range, const std::string& keyCp1251) const;
    std::optional<std::string> FindValue(const std::string& section, const std::string& key) const;
    bool SetValue(const std::string& section, const std::string& key, const std::string& valueUtf8);
    bool Save();

    std::string path_;
    std::optional<mode_t> fileMode_;
    std::vector<std::string> lines_; // raw lines in code page 1251, without line breaks
    std::string lastError_;
    bool readFailed_ = false; // the file exists but could not be read: never replace it
    int updateDepth_ = 0;
    bool dirty_ = false;
};

} // namespace orvex
