#pragma once
// The quarantine file beside the spool folder ("SPOOL.quarantine"): statements the server
// rejected for themselves (syntax, unknown column or table, bad value), each with when and why,
// kept for the operator instead of being dropped. The service only appends (synced); the
// operator lists the file and, after fixing the cause, sends it again (orvex-settings), which
// keeps what fails once more. One line per entry:
//   moment <TAB> error number <TAB> error text <TAB> statement
// with backslash, tab, CR and LF written as \\ \t \r \n.
// Both sides lock the file (flock) while they use it.

#include "Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class Database;

struct QuarantineEntry {
    std::string Moment; // "yyyy-mm-dd hh:nn:ss"
    unsigned Code = 0;
    std::string Error;
    std::string Statement;
};

class StatementQuarantine {
public:
    static constexpr const char* kFileName = "SPOOL.quarantine";

    // The file's path: kFileName in the program folder (with its trailing "/").
    static std::string PathIn(const std::string& programFolder) { return programFolder + kFileName; }

    // Empty path: nothing can be kept (every Add fails).
    void SetPath(std::string path) { path_ = std::move(path); }
    const std::string& Path() const { return path_; }

    // Appends the entry and syncs it. False with error when it is not on disk, also when the file
    // is locked by the tool just now (the caller keeps the statement and tries again later).
    bool Add(const QuarantineEntry& entry, std::string& error);
    // Keeps statement with its error, stamped with now, and tells it through report (KeptText).
    // False with failure when the file cannot take it now (nothing is told then).
    bool Keep(const std::string& statement, unsigned code, const std::string& error, TDateTime now,
              const std::function<void(const std::string&)>& report, std::string& failure);
    // Entries added since start (any thread).
    int64_t Added() const { return added_.load(); }

    // Every entry of the file at path; a missing file has none. False with error when it cannot
    // be read.
    static bool Read(const std::string& path, std::vector<QuarantineEntry>& entries, std::string& error);

    struct ResendResult {
        int Sent = 0;
        int Kept = 0; // failed again: still in the file, with the new error
        std::vector<QuarantineEntry> Failures;
    };
    // Sends every entry of the file at path again on the open database connection, as the
    // back-fill would (a minute row's duplicate counts as written, a journal row goes in once);
    // what fails stays in the file. False with error when the file cannot be read or rewritten.
    static bool Resend(const std::string& path, Database& database, ResendResult& result, std::string& error);

    // The event that tells of an entry kept: "*** SQL error: " and the quoted statement, as for
    // any failed statement, then the error and where it was kept.
    static std::string KeptText(const QuarantineEntry& entry);

    // One entry's line (with its LF) and back.
    static std::string Encode(const QuarantineEntry& entry);
    static bool Decode(const std::string& line, QuarantineEntry& entry);

private:
    std::string path_;
    std::atomic<int64_t> added_{0};
};

} // namespace orvex
