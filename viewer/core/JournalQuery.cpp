/*
 * Reads the journal newest first with keyset paging. JournalStatement turns a filter and an
 * optional continuation key into one SELECT ordered by RecMoment, NPP and Id, all descending.
 * ReadJournal runs that select and converts the rows, JournalPager keeps a stack of keys for
 * stepping between pages, and ExportJournalCsv writes every block of a filter to CSV. Each block
 * continues strictly after the last row of the one before, so no row is read twice or skipped
 * while that order holds.
 */
#include "JournalQuery.h"

#include "CsvWriter.h"
#include "RecordTables.h"
#include "SqlFields.h"
#include "Utils.h"

namespace orvex {

namespace {

// Rows per select when exporting; the loop ends at the first block shorter than this.
constexpr size_t kExportBlockRows = 5000;

// A LIKE pattern that finds text anywhere, its own "%", "_" and "\" taken literally.
std::string ContainsPattern(const std::string& text)
{
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

long long WholeOr(const SqlVariant& field, long long fallback)
{
    FieldToWhole(field, fallback);
    return fallback;
}

JournalRow ToJournalRow(const std::vector<SqlVariant>& row)
{
    // Fields are taken by position, in the order JournalStatement selects them; ReadJournal passes
    // only rows with exactly seven fields.
    JournalRow r;
    r.Id = WholeOr(row[0], 0);
    r.Moment = row[1].value_or("");
    r.Npp = WholeOr(row[2], 0);
    r.Text = row[3].value_or("");
    r.Kind = row[4].value_or("");
    r.Section = static_cast<int>(WholeOr(row[5], 0));
    r.Object = row[6].value_or("");
    return r;
}

} // namespace

std::string JournalStatement(const JournalFilter& filter, const std::optional<JournalKey>& after, size_t limit)
{
    std::vector<std::string> conditions;
    // Both bounds are inclusive and compared against RecMoment as quoted moment texts.
    if (filter.From)
        conditions.push_back("RecMoment >= " + SqlQuote(MomentText(*filter.From)));
    if (filter.To)
        conditions.push_back("RecMoment <= " + SqlQuote(MomentText(*filter.To)));
    if (filter.Section)
        conditions.push_back("Section = " + std::to_string(*filter.Section));
    if (!filter.Object.empty())
        conditions.push_back("ObjectName = " + SqlQuote(filter.Object));
    if (!filter.Kind.empty())
        conditions.push_back("MessageKind = " + SqlQuote(filter.Kind));
    if (!filter.Text.empty())
        conditions.push_back("MessageText LIKE " + SqlQuote(ContainsPattern(filter.Text)));
    if (after) {
        // Spelled out rather than as a row comparison, which the optimizer reads through the
        // index only in newer servers.
        const std::string moment = SqlQuote(after->Moment);
        const std::string npp = std::to_string(after->Npp);
        // For the key (moment m, NPP 7, Id 90) this keeps rows before m, rows at m with NPP below
        // 7, and rows at m with NPP 7 and Id below 90, which are exactly the rows that follow the
        // key in descending order.
        conditions.push_back("(RecMoment < " + moment + " OR (RecMoment = " + moment + " AND (NPP < " + npp +
                             " OR (NPP = " + npp + " AND Id < " + std::to_string(after->Id) + "))))");
    }
    std::string sql =
        std::string("SELECT Id, RecMoment, NPP, MessageText, MessageKind, Section, ObjectName FROM ") + kJournalTable;
    for (size_t i = 0; i < conditions.size(); ++i)
        sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    // Id as the last sort key makes the order total, so rows that share a moment and an NPP still
    // split cleanly between pages.
    return sql + " ORDER BY RecMoment DESC, NPP DESC, Id DESC LIMIT " + std::to_string(limit);
}

SqlStatus ReadJournal(Database& db, const JournalFilter& filter, const std::optional<JournalKey>& after, size_t limit,
                      std::vector<JournalRow>& rows, std::string& error)
{
    rows.clear();
    SqlResult result;
    const SqlStatus status = db.Select(JournalStatement(filter, after, limit), result);
    if (status != SqlStatus::Ok) {
        error = db.LastError();
        return status;
    }
    rows.reserve(result.Rows.size());
    for (const auto& row : result.Rows)
        if (row.size() == 7)
            rows.push_back(ToJournalRow(row));
    return SqlStatus::Ok;
}

JournalPager::JournalPager(JournalFilter filter, size_t pageSize)
    : filter_(std::move(filter)),
      pageSize_(pageSize > 0 ? pageSize : kDefaultPageSize)
{
}

SqlStatus JournalPager::ReadPage(Database& db, std::string& error)
{
    std::optional<JournalKey> after;
    if (!starts_.empty())
        after = starts_.back();
    // One row more than shown tells whether an older page exists.
    std::vector<JournalRow> rows;
    const SqlStatus status = ReadJournal(db, filter_, after, pageSize_ + 1, rows, error);
    if (status != SqlStatus::Ok) {
        starts_ = shownStarts_; // still on the page shown, which can be left again
        return status;
    }
    rows_ = std::move(rows);
    // Only a successful read makes the requested page the shown one.
    shownStarts_ = starts_;
    // With 200 rows per page, 201 rows back means an older page exists, and the extra row is cut
    // off.
    hasOlder_ = rows_.size() > pageSize_;
    if (hasOlder_)
        rows_.resize(pageSize_);
    return status;
}

bool JournalPager::Older()
{
    if (!hasOlder_ || rows_.empty())
        return false;
    const JournalRow& last = rows_.back();
    // The last shown row becomes the key that the older page continues from; its rows arrive only
    // with the next ReadPage.
    starts_.push_back({last.Moment, last.Npp, last.Id});
    return true;
}

bool JournalPager::Newer()
{
    if (starts_.empty())
        return false;
    // Dropping the top key returns to where the newer page began; with no keys left, the next read
    // gives the newest page.
    starts_.pop_back();
    return true;
}

SqlStatus ExportJournalCsv(Database& db, const JournalFilter& filter, std::ostream& out, std::string& error,
                           const std::atomic<bool>* cancelled)
{
    out << kUtf8ByteOrderMark;
    WriteCsvLine(out, {"RecMoment", "NPP", "Section", "ObjectName", "MessageKind", "MessageText"});
    std::optional<JournalKey> after;
    std::vector<JournalRow> rows;
    do {
        if (const SqlStatus status = ReadJournal(db, filter, after, kExportBlockRows, rows, error);
            status != SqlStatus::Ok)
            return status;
        for (const auto& r : rows)
            WriteCsvLine(out, {CsvText(r.Moment), std::to_string(r.Npp), std::to_string(r.Section), CsvText(r.Object),
                               CsvText(r.Kind), CsvText(r.Text)});
        if (!rows.empty())
            after = JournalKey{rows.back().Moment, rows.back().Npp, rows.back().Id};
    } while (rows.size() == kExportBlockRows && out.good() && !(cancelled != nullptr && cancelled->load()));
    // This check comes after the loop, so a failed write is reported even when the last block was
    // short.
    if (!out.good()) {
        error = "Ошибка записи файла";
        return SqlStatus::Failed;
    }
    return SqlStatus::Ok;
}

} // namespace orvex
