/*
 * Reads a record table's range in blocks keyed on RecMoment. Each select takes at most blockRows
 * rows in time order, starting after the last moment of the previous block, and hands the block to
 * a sink. ReadRecordRows is such a sink: it gathers every block into one result.
 */
#include "RecordRows.h"

#include "RecordTables.h"
#include "Utils.h"

namespace orvex {

namespace {

std::string BlockStatement(const RecordRequest& request, const std::vector<std::string>& columns,
                           const std::string* afterMoment, size_t blockRows)
{
    std::string sql = std::string("SELECT ") + kMomentColumn;
    for (const auto& column : columns)
        sql += ", " + QuoteName(column);
    // The first block starts at From inclusive; later ones start strictly after the last moment
    // read, so no row is read twice.
    sql +=
        " FROM " + QuoteName(request.Table) + " WHERE " + kMomentColumn +
        (afterMoment != nullptr ? " > " + SqlQuote(*afterMoment) : " >= " + SqlQuote(MomentText(request.Range.From))) +
        " AND " + kMomentColumn + " <= " + SqlQuote(MomentText(request.Range.To)) + " ORDER BY " + kMomentColumn +
        " LIMIT " + std::to_string(blockRows);
    return sql;
}

} // namespace

SqlStatus ReadRecordBlocks(Database& db, const RecordRequest& request, const RecordBlockSink& sink, std::string& error,
                           size_t blockRows)
{
    std::vector<std::string> columns;
    if (const SqlStatus status = CheckColumns(db, request.Table, request.Columns, columns, error);
        status != SqlStatus::Ok)
        return status;
    std::string last;
    for (bool first = true;; first = false) {
        SqlResult block;
        const SqlStatus status = db.Select(BlockStatement(request, columns, first ? nullptr : &last, blockRows), block);
        if (status != SqlStatus::Ok) {
            error = db.LastError();
            return status;
        }
        // An empty first block still reaches the sink, so callers get the column names. An empty
        // later block means the previous block ended exactly on the last row, as with 20000 rows
        // and blocks of 10000.
        if (block.Rows.empty() && !first)
            return SqlStatus::Ok;
        // A short block is the last one: 25000 rows give blocks of 10000, 10000 and 5000, and
        // reading stops after the third.
        if (!sink(block) || block.Rows.size() < blockRows)
            return SqlStatus::Ok;
        const SqlVariant& moment = block.Rows.back().front();
        if (!moment) {
            error = "Пустое время записи в " + request.Table;
            return SqlStatus::Failed;
        }
        last = *moment;
    }
}

SqlStatus ReadRecordRows(Database& db, const RecordRequest& request, SqlResult& rows, std::string& error)
{
    rows = SqlResult{};
    return ReadRecordBlocks(
        db, request,
        [&rows](const SqlResult& block) {
            if (rows.Columns.empty())
                rows.Columns = block.Columns;
            rows.Rows.insert(rows.Rows.end(), block.Rows.begin(), block.Rows.end());
            return true;
        },
        error);
}

} // namespace orvex
