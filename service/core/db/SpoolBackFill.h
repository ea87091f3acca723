#pragma once
// Writes the spool back to the database, in its order, a bounded chunk at a time so the main
// thread's tick stays short. Each chunk is one transaction; the position moves only once it is
// committed. Killed at any moment, the next start writes the chunk again without doubling a
// row: a minute row's INSERT that meets its own row (duplicate key) counts as written, UPDATEs
// write the same values again, and a journal row is inserted only when it is not there yet.
// Main thread.

#include "Clock.h"
#include "Database.h"
#include "Spool.h"

#include <functional>
#include <string>

namespace orvex {

class SpoolBackFill {
public:
    static constexpr int kMaxRecordsPerChunk = 200;
    static constexpr int64_t kChunkBudgetMs = 8;
    static constexpr unsigned kDuplicateKey = 1062;
    static constexpr unsigned kDeadlock = 1213;
    // A record that met a lost connection this often is reported and dropped, so that one
    // statement (one that kills its own connection) never holds the spool for good.
    static constexpr int kMaxLostRuns = 2;

    struct Outcome {
        int Written = 0;          // statements the database took (duplicate minute rows included)
        int Failed = 0;           // refused by the server: reported and dropped
        bool ConnectionLost = false;
        bool Finished = false;    // the spool is empty and inactive now
    };
    // Told of every record written, with what it is.
    using WrittenHook = std::function<void(const SpoolRecord& record, const StatementClass& what)>;

    SpoolBackFill(Spool& spool, Database& work, const Clock& clock, Spool::Report report);

    // One chunk: at most kMaxRecordsPerChunk records or kChunkBudgetMs of work.
    Outcome RunChunk(const WrittenHook& written);

private:
    bool Execute(const SpoolRecord& record, Outcome& outcome, bool& rollback);

    Spool& spool_;
    Database& work_;
    const Clock& clock_;
    Spool::Report report_;
    bool syncPosition_ = false;  // the chunk's position must be on disk before the next
    uint64_t lostSeq_ = 0;       // the record that last met a lost connection
    int lostRuns_ = 0;
};

// "INSERT ... SELECT <values> FROM DUAL WHERE NOT EXISTS (<the same row>)" for a single-row
// "insert into table (columns) values (literals)"; empty when the text is not of that form.
std::string InsertUnlessPresent(const std::string& insert);

} // namespace orvex
