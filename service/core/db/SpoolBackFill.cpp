/*
 * Writes spool records back into the work database one transaction per chunk. RunChunk pulls
 * records from the spool and hands each to Execute. The chunk is then either committed in both the
 * database and the spool position, or rolled back in both. Journal inserts are rewritten by
 * InsertUnlessPresent, through a small InsertParser, so a replayed chunk does not add them twice.
 * Run counters per record seq and the set of seqs already quarantined in the current chunk persist
 * across rollbacks and calls, so a record that keeps failing ends in the quarantine instead of
 * holding the spool.
 */
#include "SpoolBackFill.h"

#include "Utils.h"

#include <cctype>
#include <vector>

namespace orvex {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}
bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsBareLiteralChar(char c)
{
    return IsNameChar(c) || c == '.' || c == '-' || c == '+';
}

// Recursive-descent parser for exactly one statement of the form insert into name (names) values
// (literals), with keywords matched in any case and blanks allowed between tokens; it keeps a
// reference to the text, so the text must outlive it.
class InsertParser {
public:
    explicit InsertParser(const std::string& text) : text_(text) {}

    bool Parse(std::string& table, std::vector<std::string>& columns, std::vector<std::string>& values)
    {
        // The table name is assigned inside the condition; a name that starts with any other
        // character, such as a back-tick, gives an empty name and fails the parse.
        if (!Word("insert") || !Word("into") || (table = Name()).empty() || !Char('('))
            return false;
        do {
            std::string column = Name();
            if (column.empty())
                return false;
            columns.push_back(std::move(column));
        } while (Char(','));
        if (!Char(')') || !Word("values") || !Char('('))
            return false;
        do {
            std::string value = Literal();
            if (value.empty())
                return false;
            values.push_back(std::move(value));
        } while (Char(','));
        if (!Char(')'))
            return false;
        // Only blanks may follow the closing parenthesis, and the counts must match: "insert into
        // t (a, b) values (1)" or a second tuple after "values (1)," both give false.
        Skip();
        return at_ == text_.size() && columns.size() == values.size();
    }

private:
    void Skip()
    {
        while (at_ < text_.size() && IsBlank(text_[at_]))
            ++at_;
    }
    bool Char(char c)
    {
        Skip();
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }
    bool Word(const char* word)
    {
        Skip();
        size_t i = 0;
        for (; word[i] != 0; ++i)
            if (at_ + i >= text_.size() || std::tolower(static_cast<unsigned char>(text_[at_ + i])) != word[i])
                return false;
        // The word must end at a name boundary, so "into" does not match the start of "intox".
        if (at_ + i < text_.size() && IsNameChar(text_[at_ + i]))
            return false;
        at_ += i;
        return true;
    }
    std::string Name()
    {
        Skip();
        const size_t start = at_;
        while (at_ < text_.size() && IsNameChar(text_[at_]))
            ++at_;
        return text_.substr(start, at_ - start);
    }
    // A quoted text with backslash escapes, or a bare number or NULL: exactly as written.
    std::string Literal()
    {
        Skip();
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '\'') {
            for (++at_; at_ < text_.size(); ++at_) {
                // A backslash skips the character after it, so an escaped quote does not close the
                // text; reaching the end with no closing quote gives empty, which fails the parse.
                if (text_[at_] == '\\')
                    ++at_;
                else if (text_[at_] == '\'')
                    return text_.substr(start, ++at_ - start);
            }
            return {};
        }
        // A bare literal stops at the first other character: in "NOW()" it takes "NOW", and Parse
        // then meets '(' instead of ',' or ')' and fails.
        while (at_ < text_.size() && IsBareLiteralChar(text_[at_]))
            ++at_;
        return text_.substr(start, at_ - start);
    }

    const std::string& text_;
    size_t at_ = 0;
};

} // namespace

std::string InsertUnlessPresent(const std::string& insert)
{
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> values;
    if (!InsertParser(insert).Parse(table, columns, values))
        return {};
    std::string names;
    std::string literals;
    std::string same;
    for (size_t i = 0; i < columns.size(); ++i) {
        const char* comma = i == 0 ? "" : ", ";
        names += comma + columns[i];
        literals += comma + values[i];
        // Example: "insert into control_log (a, b) values (1, NULL)" becomes "INSERT INTO
        // control_log (a, b) SELECT 1, NULL FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM control_log
        // WHERE a <=> 1 AND b <=> NULL)"; <=> is null-safe equality, so a stored NULL matches
        // where = would not.
        same += (i == 0 ? "" : " AND ") + columns[i] + " <=> " + values[i];
    }
    return "INSERT INTO " + table + " (" + names + ") SELECT " + literals +
           " FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + same + ")";
}

SpoolBackFill::SpoolBackFill(Spool& spool, Database& work, StatementQuarantine& quarantine, const Clock& clock,
                             Spool::Report report)
    : spool_(spool),
      work_(work),
      quarantine_(quarantine),
      clock_(clock),
      report_(std::move(report))
{
}

// False when the record could not be kept there: the chunk then rolls back as for a server that
// cannot take writes (the record stays in the spool, tried again after a pause).
bool SpoolBackFill::ToQuarantine(const SpoolRecord& record, unsigned code, const std::string& error, Outcome& outcome)
{
    std::string failure;
    if (!quarantine_.Keep(record.Text, code, error, clock_.Now(), report_, failure)) {
        outcome.Refused = true;
        outcome.ErrorCode = 0;
        outcome.Error = "карантин недоступен: " + failure;
        return false;
    }
    // The seq is noted only after Keep succeeds, so a record whose keep failed is dealt with
    // afresh when the chunk runs again.
    quarantined_.insert(record.Seq);
    ++outcome.Quarantined;
    return true;
}

// False when the chunk must end: the connection is gone or the transaction must be rolled back.
bool SpoolBackFill::Execute(const SpoolRecord& record, Outcome& outcome, bool& rollback)
{
    if (quarantined_.count(record.Seq) != 0)
        return true; // kept in the quarantine on an earlier run of this chunk
    // With kMaxLostRuns 2, the first and second consecutive losses on the same seq roll back; the
    // third run does not execute it but quarantines it with the code and error saved from the last
    // loss.
    if (record.Seq == lostSeq_ && lostRuns_ >= kMaxLostRuns) {
        if (ToQuarantine(record, lostCode_, lostError_, outcome))
            return true;
        rollback = true;
        return false;
    }
    std::string text = record.Text;
    if (record.Kind == SpoolKind::Journal) {
        if (std::string once = InsertUnlessPresent(record.Text); !once.empty())
            text = std::move(once);
        else
            syncPosition_ = true; // written as it is: it would double when run again
    }
    switch (work_.Execute(text)) {
    case SqlStatus::Ok:
        ++outcome.Written;
        return true;
    case SqlStatus::ConnectionLost:
        // A loss on a different record restarts the count at 1. Rollback is left unset here
        // because RunChunk rolls back on ConnectionLost by itself.
        lostRuns_ = record.Seq == lostSeq_ ? lostRuns_ + 1 : 1;
        lostSeq_ = record.Seq;
        lostCode_ = work_.LastErrorCode();
        lostError_ = work_.LastError();
        outcome.ConnectionLost = true;
        return false;
    case SqlStatus::Failed:
        break;
    }
    const unsigned code = work_.LastErrorCode();
    // Duplicate keys on any other kind fall through and are handled as rejections.
    if (record.Kind == SpoolKind::MinuteInsert && code == kDuplicateKey) {
        ++outcome.Written; // written before a kill, or a restart within the minute
        const StatementClass what = ClassifyStatement(record.Text);
        if (outcome.Duplicates++ == 0)
            outcome.FirstDuplicate = what.Table + " " + what.Minute;
        return true;
    }
    outcome.ErrorCode = code;
    outcome.Error = work_.LastError();
    rollback = true;
    // A refusal is not counted against this record, so rejectedRuns_ is left unchanged.
    if (work_.LastErrorKind() == SqlErrorKind::Unavailable) {
        outcome.Refused = true; // all of the chunk again once the server takes writes
        return false;
    }
    // With kMaxRejectedRuns 3, the first and second rejections of the same seq roll the chunk
    // back. On the third, the record is quarantined. If that succeeds, the rollback flag and error
    // are cleared, so the chunk goes on and commits the records around it.
    rejectedRuns_ = record.Seq == rejectedSeq_ ? rejectedRuns_ + 1 : 1;
    rejectedSeq_ = record.Seq;
    if (rejectedRuns_ < kMaxRejectedRuns || !ToQuarantine(record, code, outcome.Error, outcome))
        return false;
    rollback = false;
    outcome.ErrorCode = 0;
    outcome.Error.clear();
    return true;
}

SpoolBackFill::Outcome SpoolBackFill::RunChunk(const WrittenHook& written)
{
    Outcome outcome;
    SpoolRecord record;
    // The commit moves the position past records the spool stepped over. Finish's result is passed
    // to PersistPosition.
    if (!spool_.Next(record)) {
        spool_.Commit(); // what was stepped over
        outcome.Finished = spool_.Finish();
        spool_.PersistPosition(outcome.Finished);
        return outcome;
    }
    std::vector<SpoolRecord> done;
    syncPosition_ = false;
    bool rollback = false;
    const int64_t start = clock_.TickMs();
    // On failure the loop is skipped, and the record already pulled is covered by the spool
    // rollback below.
    bool ok = work_.Execute("START TRANSACTION") == SqlStatus::Ok;
    if (!ok) {
        outcome.ConnectionLost = !work_.Connected();
        outcome.Refused = !outcome.ConnectionLost && work_.LastErrorKind() == SqlErrorKind::Unavailable;
        outcome.ErrorCode = work_.LastErrorCode();
        outcome.Error = work_.LastError();
        rollback = true;
    }
    while (ok) {
        if (!Execute(record, outcome, rollback))
            break;
        // An unknown statement might not be the same when run again: its position is synced.
        syncPosition_ = syncPosition_ || record.Kind == SpoolKind::Other;
        done.push_back(std::move(record));
        // These checks run before spool_.Next, so no record is drawn that this chunk would not
        // execute; a chunk always executes its first record, even past the time budget.
        if (static_cast<int>(done.size()) >= kMaxRecordsPerChunk || clock_.TickMs() - start >= kChunkBudgetMs ||
            !spool_.Next(record))
            break;
    }
    if (!outcome.ConnectionLost && !rollback) {
        if (work_.Execute("COMMIT") != SqlStatus::Ok) {
            outcome.ConnectionLost = !work_.Connected();
            outcome.Refused = !outcome.ConnectionLost && work_.LastErrorKind() == SqlErrorKind::Unavailable;
            outcome.ErrorCode = work_.LastErrorCode();
            outcome.Error = work_.LastError();
            rollback = true;
        }
    }
    // Execute sets no error text on a lost connection, so the code and text are read from the
    // database here.
    if (outcome.ConnectionLost) {
        outcome.ErrorCode = work_.LastErrorCode();
        outcome.Error = work_.LastError();
    }
    // Written and the duplicate counts are zeroed because none of those rows were kept.
    // Quarantined stays, since those records remain in the quarantine file and quarantined_ keeps
    // them from running again.
    if (outcome.ConnectionLost || rollback) {
        if (work_.Connected())
            work_.Execute("ROLLBACK");
        spool_.Rollback();
        outcome.Written = 0;
        outcome.Duplicates = 0;
        outcome.FirstDuplicate.clear();
        return outcome;
    }
    spool_.Commit();
    // Cleared only on commit; across rollbacks it carries the chunk's quarantined seqs so the
    // replay skips them.
    quarantined_.clear();
    // A quarantined record's place is passed: that must hold after a crash as well.
    spool_.PersistPosition(syncPosition_ || outcome.Quarantined > 0);
    // The hook runs only after both commits, in chunk order, for each record in done, quarantined
    // ones included.
    if (written)
        for (const auto& sent : done)
            written(sent, ClassifyStatement(sent.Text));
    return outcome;
}

} // namespace orvex
