#pragma once
// The journal (control_log) newest first, filtered, in pages that continue from the last row
// shown (keyset paging on the RecMoment, NPP index), so the first page of millions of rows
// costs as much as that of a hundred.

#include "Database.h"
#include "TimeRange.h"

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvex {

struct JournalFilter {
    std::optional<TDateTime> From; // inclusive
    std::optional<TDateTime> To;   // inclusive
    std::optional<int> Section;
    std::string Object; // ObjectName equal to it (letter case ignored); empty: any
    std::string Kind;   // MessageKind equal to it; empty: any
    std::string Text;   // MessageText containing it; empty: any
};

struct JournalRow {
    long long Id = 0;
    std::string Moment; // "yyyy-mm-dd hh:nn:ss" as stored
    long long Npp = 0;
    std::string Text;
    std::string Kind;
    int Section = 0;
    std::string Object;
};

// Where a page continues: the last row of the page before it.
struct JournalKey {
    std::string Moment;
    long long Npp = 0;
    long long Id = 0;
};

// The select of at most limit rows matching filter, older than after when given.
std::string JournalStatement(const JournalFilter& filter, const std::optional<JournalKey>& after, size_t limit);

// Reads one block of rows. ConnectionLost when the server went away.
SqlStatus ReadJournal(Database& db, const JournalFilter& filter, const std::optional<JournalKey>& after, size_t limit,
                      std::vector<JournalRow>& rows, std::string& error);

// Pages of a filter, newest first: remembers where each page shown so far began.
class JournalPager {
public:
    static constexpr size_t kDefaultPageSize = 200;

    explicit JournalPager(JournalFilter filter = {}, size_t pageSize = kDefaultPageSize);

    const JournalFilter& Filter() const { return filter_; }
    // Reads the current page. When that fails the pager is back on the page it showed before,
    // with its rows.
    SqlStatus ReadPage(Database& db, std::string& error);
    const std::vector<JournalRow>& Rows() const { return rows_; }
    int PageIndex() const { return static_cast<int>(starts_.size()); } // 0: the newest
    bool HasOlder() const { return hasOlder_; }
    bool HasNewer() const { return !starts_.empty(); }
    // Move to the next older / newer page; false when there is none. Read the page then.
    bool Older();
    bool Newer();

private:
    JournalFilter filter_;
    size_t pageSize_;
    std::vector<JournalKey> starts_;      // the key each page after the first continues from
    std::vector<JournalKey> shownStarts_; // starts_ of the page whose rows are held
    std::vector<JournalRow> rows_;
    bool hasOlder_ = false;
};

// Writes every row of filter, newest first, as CSV with a header line (UTF-8 with byte order
// mark: the texts are Cyrillic). A set cancelled stops after the current block.
SqlStatus ExportJournalCsv(Database& db, const JournalFilter& filter, std::ostream& out, std::string& error,
                           const std::atomic<bool>* cancelled = nullptr);

} // namespace orvex
