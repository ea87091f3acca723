/*
 * Keeps statements the server refused in a file, one line per entry, and sends them again later.
 * Add appends and syncs under an exclusive lock that does not wait. Keep builds the entry from the
 * current moment and reports it once it is stored. Read parses the whole file under a shared lock.
 * Resend takes an exclusive lock that waits, runs each entry again with the back-fill's rules, and
 * replaces the file with only the entries that failed again. OpenLocked makes sure a locked
 * descriptor still names the file at the path after such a replacement.
 */
#include "StatementQuarantine.h"

#include "Database.h"
#include "DateTime.h"
#include "FieldEscape.h"
#include "FileWrite.h"
#include "SpoolBackFill.h"
#include "SpoolFile.h"
#include "Utils.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr unsigned kDuplicateKey = 1062;

std::string Folder(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "a/b/q.txt" gives "a/b/"; a name with no slash gives ".", the working folder.
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string Errno(const std::string& what, const std::string& path)
{
    // errno is read here, so this must be called right after the failing call.
    return what + " " + path + ": " + std::strerror(errno);
}

// The file opened and locked; the descriptor still names the file at path (not one the tool
// renamed away meanwhile). -1 with error otherwise.
int OpenLocked(const std::string& path, int flags, bool wait, std::string& error)
{
    // If the file is replaced between open and lock, the descriptor holds the old file. Comparing
    // inode and device catches that and opens again, up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = Errno("cannot open", path);
            return -1;
        }
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            // The lock that does not wait fails with EWOULDBLOCK while another holder has it, and
            // this is reported as "in use".
            error = errno == EWOULDBLOCK ? path + " is in use" : Errno("cannot lock", path);
            ::close(fd);
            return -1;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    error = path + " keeps changing";
    return -1;
}

bool ReadAll(int fd, std::string& bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

bool Parse(const std::string& bytes, const std::string& path, std::vector<QuarantineEntry>& entries, std::string& error)
{
    size_t start = 0;
    int line = 0;
    while (start < bytes.size()) {
        ++line;
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size(); // a last line cut off by a crash: read what is whole
        QuarantineEntry entry;
        // One damaged line fails the whole parse, naming its 1-based line; an empty file gives no
        // entries.
        if (!StatementQuarantine::Decode(bytes.substr(start, end - start), entry)) {
            error = path + ": line " + std::to_string(line) + " is damaged";
            return false;
        }
        entries.push_back(std::move(entry));
        start = end + 1;
    }
    return true;
}

// Sends one statement again with the back-fill's rules.
bool SendOnce(Database& database, const std::string& statement)
{
    const StatementClass what = ClassifyStatement(statement);
    std::string text = statement;
    // Journal statements go through InsertUnlessPresent so that a resend does not add a row
    // already written; an empty result keeps the statement as it is.
    if (what.Kind == SpoolKind::Journal)
        if (std::string once = InsertUnlessPresent(statement); !once.empty())
            text = std::move(once);
    if (database.Execute(text) == SqlStatus::Ok)
        return true;
    // A minute insert that meets a duplicate key counts as sent, because its row is already there.
    return what.Kind == SpoolKind::MinuteInsert && database.LastErrorCode() == kDuplicateKey;
}

} // namespace

std::string StatementQuarantine::KeptText(const QuarantineEntry& entry)
{
    return "*** SQL error: " + SqlQuote(entry.Statement) + " (" + std::to_string(entry.Code) + ": " + entry.Error +
           "), команда перенесена в карантин " + kFileName;
}

std::string StatementQuarantine::Encode(const QuarantineEntry& entry)
{
    // Fields in order: moment, code, error, statement, each escaped by EscapeField and joined by
    // tabs.
    return EscapeField(entry.Moment) + "\t" + std::to_string(entry.Code) + "\t" + EscapeField(entry.Error) + "\t" +
           EscapeField(entry.Statement) + "\n";
}

bool StatementQuarantine::Decode(const std::string& line, QuarantineEntry& entry)
{
    std::string_view rest = line;
    std::string_view fields[4];
    for (int i = 0; i < 3; ++i) {
        const size_t tab = rest.find('\t');
        if (tab == std::string_view::npos)
            return false;
        fields[i] = rest.substr(0, tab);
        rest.remove_prefix(tab + 1);
    }
    // The fourth field takes the rest of the line, including any further tabs.
    fields[3] = rest;
    // The code must be all digits: for "12x" the end stops before "x" and the line is rejected; an
    // empty statement is rejected as well.
    const auto [end, failure] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), entry.Code);
    return failure == std::errc{} && end == fields[1].data() + fields[1].size() &&
           UnescapeField(fields[0], entry.Moment) && UnescapeField(fields[2], entry.Error) &&
           UnescapeField(fields[3], entry.Statement) && !entry.Statement.empty();
}

bool StatementQuarantine::Add(const QuarantineEntry& entry, std::string& error)
{
    if (path_.empty()) {
        error = "no quarantine file";
        return false;
    }
    struct stat existing {};
    // Checking before the open tells whether this call creates the file, which decides whether the
    // folder is synced.
    const bool created = ::stat(path_.c_str(), &existing) != 0;
    // This lock does not wait: while another holder has the file, Add fails with "is in use".
    const int fd = OpenLocked(path_, O_WRONLY | O_APPEND | O_CREAT, false, error);
    if (fd < 0)
        return false;
    // The fsync comes before success is reported, so a counted entry is on disk.
    bool ok = WriteAll(fd, Encode(entry)) && ::fsync(fd) == 0;
    if (!ok)
        error = Errno("cannot write", path_);
    ::close(fd);
    if (ok && created) {
        // The new file's name must survive a power cut as well as its bytes.
        const int folder = ::open(Folder(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    if (ok)
        ++added_;
    return ok;
}

bool StatementQuarantine::Keep(const std::string& statement, unsigned code, const std::string& error, TDateTime now,
                               const std::function<void(const std::string&)>& report, std::string& failure)
{
    const QuarantineEntry entry{FormatDateTime("yyyy-mm-dd hh:nn:ss", now), code, error, statement};
    // The report goes out only after the entry is stored.
    if (!Add(entry, failure))
        return false;
    report(KeptText(entry));
    return true;
}

bool StatementQuarantine::Read(const std::string& path, std::vector<QuarantineEntry>& entries, std::string& error)
{
    entries.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file means nothing is quarantined: true with an empty list.
        if (errno == ENOENT)
            return true;
        error = Errno("cannot open", path);
        return false;
    }
    std::string bytes;
    // The shared lock lets readers run together but waits for an exclusive holder.
    const bool read = ::flock(fd, LOCK_SH) == 0 && ReadAll(fd, bytes);
    if (!read)
        error = Errno("cannot read", path);
    ::close(fd);
    return read && Parse(bytes, path, entries, error);
}

bool StatementQuarantine::Resend(const std::string& path, Database& database, ResendResult& result, std::string& error)
{
    result = ResendResult{};
    struct stat existing {};
    // A missing file gives true with zero counts. Other stat errors fall through to OpenLocked,
    // which reports them.
    if (::stat(path.c_str(), &existing) != 0 && errno == ENOENT)
        return true;
    const int fd = OpenLocked(path, O_RDWR, true, error);
    if (fd < 0)
        return false;
    std::string bytes;
    std::vector<QuarantineEntry> entries;
    bool ok = ReadAll(fd, bytes);
    if (!ok)
        error = Errno("cannot read", path);
    ok = ok && Parse(bytes, path, entries, error);
    std::string kept;
    // A read or parse failure skips the loop. The failure also skips the replacement below, so the
    // file stays as it was.
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        QuarantineEntry& entry = entries[i];
        if (SendOnce(database, entry.Statement)) {
            ++result.Sent;
            continue;
        }
        // A kept entry carries its newest code and error but keeps its original moment.
        entry.Code = database.LastErrorCode();
        entry.Error = database.LastError();
        kept += Encode(entry);
        result.Failures.push_back(entry);
        ++result.Kept;
    }
    // Replaced while still locked: the service's next entry waits and then goes to the new file.
    ok = ok && ReplaceFile(path, kept, 0600, true, error);
    ::close(fd);
    return ok;
}

} // namespace orvex
