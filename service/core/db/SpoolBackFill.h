#pragma once
// Writes the spool back to the database, in its order, a bounded chunk at a time so the main
// thread's tick stays short. Each chunk is one transaction; the position moves only once it is
// committed. Killed at any moment, the next start writes the chunk again without doubling a
// row: a minute row's INSERT that meets its own row (duplicate key) counts as written (and is
// reported), UPDATEs write the same values again, and a journal row is inserted only when it is
// not there yet. A server that cannot take writes leaves the spool whole; a record the server
// rejects for itself goes to the quarantine file, never silently away.
// Main thread.

#include "Clock.h"
#include "Database.h"
#include "Spool.h"
#include "StatementQuarantine.h"

#include <functional>
#include <set>
#include <string>

namespace orvex {

class SpoolBackFill {
public:
    static constexpr int kMaxRecordsPerChunk = 200;
    static constexpr int64_t kChunkBudgetMs = 8;
    static constexpr unsigned kDuplicateKey = 1062;
    // A record that met a lost connection this often goes to the quarantine, so that one
    // statement (one that kills its own connection) never holds the spool for good.
    static constexpr int kMaxLostRuns = 2;
    // A record the server rejects for itself is tried this often (a tick apart), then goes to
    // the quarantine and the back-fill goes on behind it.
    static constexpr int kMaxRejectedRuns = 3;

    struct Outcome {
        int Written = 0;     // statements the database took (duplicate minute rows included)
        int Quarantined = 0; // moved to the quarantine file (each one reported)
        bool ConnectionLost = false;
        bool Refused = false;   // the server cannot take writes now: the chunk was rolled back
        unsigned ErrorCode = 0; // of the loss or the refusal
        std::string Error;
        bool Finished = false; // the spool is empty and inactive now
        // Minute rows whose INSERT met its own row: "table minute" of the first, and how many.
        std::string FirstDuplicate;
        int Duplicates = 0;
    };
    // Told of every record written, with what it is.
    using WrittenHook = std::function<void(const SpoolRecord& record, const StatementClass& what)>;

    SpoolBackFill(Spool& spool, Database& work, StatementQuarantine& quarantine, const Clock& clock,
                  Spool::Report report);

    // One chunk: at most kMaxRecordsPerChunk records or kChunkBudgetMs of work. A chunk that
    // meets a lost connection, a refusing server or a rejected record on one of its first runs
    // is rolled back whole and handed out again by the spool.
    Outcome RunChunk(const WrittenHook& written);

private:
    bool Execute(const SpoolRecord& record, Outcome& outcome, bool& rollback);
    bool ToQuarantine(const SpoolRecord& record, unsigned code, const std::string& error, Outcome& outcome);

    Spool& spool_;
    Database& work_;
    StatementQuarantine& quarantine_;
    const Clock& clock_;
    Spool::Report report_;
    bool syncPosition_ = false; // the chunk's position must be on disk before the next
    uint64_t lostSeq_ = 0;      // the record that last met a lost connection
    int lostRuns_ = 0;
    unsigned lostCode_ = 0; // and how
    std::string lostError_;
    uint64_t rejectedSeq_ = 0; // the record the server last rejected
    int rejectedRuns_ = 0;
    std::set<uint64_t> quarantined_; // records of the chunk under way already in the quarantine
};

// "INSERT ... SELECT <values> FROM DUAL WHERE NOT EXISTS (<the same row>)" for a single-row
// "insert into table (columns) values (literals)"; empty when the text is not of that form.
std::string InsertUnlessPresent(const std::string& insert);

} // namespace orvex
