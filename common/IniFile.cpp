/*
 * Holds an INI file in memory as raw code page 1251 lines, so comments and layout survive a save.
 * Public methods take and return UTF-8 and convert at the edge. A section runs from its "[name]"
 * line to the next header, and names match case-insensitively for Latin and Cyrillic letters. Each
 * write edits the lines and saves at once unless inside BeginUpdate/EndUpdate, which save once at
 * the outermost end. Save rewrites the whole file through ReplaceFile and refuses after a failed
 * read.
 */
#include "IniFile.h"

#include "Cp1251.h"
#include "FileWrite.h"
#include "NumberText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

// The mode for a new file when no mode is given and no old file exists.
constexpr mode_t kDefaultFileMode = 0644;

// Trims spaces and tabs only; SetText removes a trailing CR before this runs.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Upper case of a code page 1251 byte: Latin and Cyrillic letters.
unsigned char FoldByte(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 'A');
    // Lower-case а..я (0xE0..0xFF) map to А..Я (0xC0..0xDF). Other letters of the high half are
    // not folded, except ё below.
    if (c >= 0xE0)
        return static_cast<unsigned char>(c - 0x20);
    if (c == 0xB8) // ё
        return 0xA8;
    return c;
}

bool SameName(const std::string& a, const std::string& b)
{
    // Folding never changes the length, so names of different sizes cannot match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldByte(static_cast<unsigned char>(a[i])) != FoldByte(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Section name of a "[name]" line, or nullopt for other lines.
std::optional<std::string> SectionName(const std::string& line)
{
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() != '[')
        return std::nullopt;
    // The first ']' closes the name and anything after it is ignored: "[a]b" is section "a", and
    // "[a" is no section.
    const size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

std::string KeyOf(const std::string& line)
{
    const size_t equals = line.find('=');
    // A line without '=' has an empty key.
    return equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
}

// A value may be quoted to keep its blanks; the quotes are not part of it.
std::string ValueOf(const std::string& line)
{
    // Called only on lines that contain '='. With quotes, "  'x y'  " gives x y. A lone quote
    // character stays, because two characters are needed.
    std::string value = Trim(line.substr(line.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

IniFile::IniFile(std::string path, std::optional<mode_t> fileMode) : path_(std::move(path)), fileMode_(fileMode)
{
    // The file is loaded at once; a missing file leaves an empty set of lines that Save can
    // create.
    Reload();
}

bool IniFile::Reload()
{
    lines_.clear();
    dirty_ = false;
    lastError_.clear();
    readFailed_ = false;
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test below then
    // refuses.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is not an error: there are no lines, and readFailed_ stays false so Save
        // may create it.
        if (errno == ENOENT)
            return true;
        lastError_ = ErrnoText("cannot open " + path_);
        readFailed_ = true;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lastError_ = path_ + " is not a regular file";
        readFailed_ = true;
        close(fd);
        return false;
    }
    std::string text;
    char buffer[8192];
    ssize_t n = 0;
    // Keeps reading while data comes or a read is interrupted; it stops at end of file (0) or at
    // any other error.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    const bool ok = n == 0;
    if (!ok) {
        lastError_ = ErrnoText("cannot read " + path_);
        readFailed_ = true;
    }
    close(fd);
    // Text read before a failure is still parsed, but readFailed_ keeps Save from writing it back.
    SetText(text);
    return ok;
}

void IniFile::SetText(const std::string& cp1251Text)
{
    lines_.clear();
    size_t start = 0;
    // A final line end adds no empty line: "a\r\nb\r\n" gives ["a", "b"], and empty text gives no
    // lines.
    while (start < cp1251Text.size()) {
        size_t end = cp1251Text.find('\n', start);
        if (end == std::string::npos)
            end = cp1251Text.size();
        std::string line = cp1251Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        start = end + 1;
    }
}

std::optional<IniFile::SectionRange> IniFile::FindSection(const std::string& sectionCp1251) const
{
    // The first matching header wins, so keys of a later duplicate section are never seen. The
    // range starts after the header and ends at the next header or at the end of the lines.
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (!name || !SameName(*name, sectionCp1251))
            continue;
        size_t end = i + 1;
        while (end < lines_.size() && !SectionName(lines_[end]))
            ++end;
        return SectionRange{i + 1, end};
    }
    return std::nullopt;
}

std::optional<size_t> IniFile::FindKey(const SectionRange& range, const std::string& keyCp1251) const
{
    for (size_t i = range.begin; i < range.end; ++i) {
        // Only lines with '=' count, and the first matching key in the section wins.
        if (lines_[i].find('=') != std::string::npos && SameName(KeyOf(lines_[i]), keyCp1251))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::FindValue(const std::string& section, const std::string& key) const
{
    const auto range = FindSection(Utf8ToCp1251(section));
    if (!range)
        return std::nullopt;
    const auto line = FindKey(*range, Utf8ToCp1251(key));
    if (!line)
        return std::nullopt;
    return Cp1251ToUtf8(ValueOf(lines_[*line]));
}

bool IniFile::SectionExists(const std::string& section) const
{
    return FindSection(Utf8ToCp1251(section)).has_value();
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return FindValue(section, key).has_value();
}

std::vector<std::string> IniFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const std::string& line : lines_) {
        const auto name = SectionName(line);
        if (!name)
            continue;
        const std::string utf8 = Cp1251ToUtf8(*name);
        bool seen = false;
        for (const std::string& known : names)
            seen = seen || SameName(Utf8ToCp1251(known), *name);
        if (!seen)
            names.push_back(utf8);
    }
    return names;
}

std::vector<std::string> IniFile::KeyNames(const std::string& section) const
{
    std::vector<std::string> keys;
    const auto range = FindSection(Utf8ToCp1251(section));
    if (!range)
        return keys;
    std::vector<std::string> seen;
    for (size_t i = range->begin; i < range->end; ++i) {
        if (lines_[i].find('=') == std::string::npos)
            continue;
        const std::string key = KeyOf(lines_[i]);
        bool known = false;
        for (const std::string& other : seen)
            known = known || SameName(other, key);
        // A line such as "=x" has an empty key and is not listed.
        if (key.empty() || known)
            continue;
        seen.push_back(key);
        keys.push_back(Cp1251ToUtf8(key));
    }
    return keys;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    return FindValue(section, key).value_or(def);
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const
{
    const auto text = FindValue(section, key);
    int32_t value = def;
    // Missing or unparsable text gives def.
    if (!text || !TryTextToInt(*text, value))
        return def;
    return value;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    // Any non-zero integer reads as true; text that is not an integer gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(const std::string& section, const std::string& key, double def) const
{
    const auto text = FindValue(section, key);
    double value = def;
    if (!text || !TryTextToDouble(*text, value))
        return def;
    return value;
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    return SetValue(section, key, value);
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value)
{
    return SetValue(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    return SetValue(section, key, value ? "1" : "0");
}

bool IniFile::WriteFloat(const std::string& section, const std::string& key, double value)
{
    return SetValue(section, key, FloatToText(value));
}

bool IniFile::SetValue(const std::string& section, const std::string& key, const std::string& valueUtf8)
{
    const auto hasBreak = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    // Each of these would change how the line reads back: a key "a=b" would read back as key "a",
    // and a line break would split the entry.
    if (hasBreak(section) || hasBreak(key) || hasBreak(valueUtf8) || key.find('=') != std::string::npos ||
        section.find(']') != std::string::npos) {
        lastError_ = "line break or delimiter in settings name or value refused";
        return false;
    }
    const std::string sectionText = Utf8ToCp1251(section);
    const std::string keyText = Utf8ToCp1251(key);
    const std::string valueText = Utf8ToCp1251(valueUtf8);
    const auto range = FindSection(sectionText);
    if (!range) {
        // A new section goes at the end of the file together with its first key.
        lines_.push_back("[" + sectionText + "]");
        lines_.push_back(keyText + "=" + valueText);
    } else if (const auto line = FindKey(*range, keyText)) {
        // The key keeps its spelling from the file; the blanks around '=' are dropped.
        lines_[*line] = KeyOf(lines_[*line]) + "=" + valueText;
    } else {
        // After the section's last non-blank line, so blank separators stay between sections.
        size_t insertAt = range->end;
        // With section lines ["k=1", "", ""] before the next header, the new key goes right after
        // "k=1".
        while (insertAt > range->begin && Trim(lines_[insertAt - 1]).empty())
            --insertAt;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), keyText + "=" + valueText);
    }
    dirty_ = true;
    // Inside an update the save waits for EndUpdate, and the write reports success.
    return updateDepth_ > 0 || Save();
}

void IniFile::BeginUpdate()
{
    ++updateDepth_;
}

bool IniFile::EndUpdate()
{
    // Only the outermost EndUpdate saves; at depth zero a call saves pending changes too.
    if (updateDepth_ > 0 && --updateDepth_ > 0)
        return true;
    // Without changes there is nothing to write.
    return !dirty_ || Save();
}

bool IniFile::Save()
{
    // Replacing a file we could not read would drop every key we did not write.
    if (readFailed_) {
        lastError_ = "not saved: " + path_ + " could not be read";
        return false;
    }
    std::string text;
    // Every line, the last one included, ends with CR LF.
    for (const std::string& line : lines_)
        text += line + "\r\n";
    mode_t mode = fileMode_.value_or(kDefaultFileMode);
    struct stat old {};
    // ReplaceFile makes a new file, so the old permission bits are copied unless a mode was given.
    if (!fileMode_ && stat(path_.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    // On failure lastError_ has the reason and dirty_ stays true, so a later Save or EndUpdate can
    // try again.
    if (!ReplaceFile(path_, text, mode, true, lastError_))
        return false;
    dirty_ = false;
    lastError_.clear();
    return true;
}

} // namespace orvex
