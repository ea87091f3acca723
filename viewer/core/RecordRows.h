#pragma once
// Rows of a record table over a range, read in blocks along the RecMoment key so that any
// range (a year of minute rows) is read with bounded memory.

#include "Database.h"
#include "TimeRange.h"

#include <functional>
#include <string>
#include <vector>

namespace orvex {

struct RecordRequest {
    std::string Table;
    std::vector<std::string> Columns; // empty: every value column; checked before use
    TimeRange Range;                  // both ends inclusive
};

// Gets each block: Columns are RecMoment and the checked columns; rows in time order. Returns
// false to stop reading.
using RecordBlockSink = std::function<bool(const SqlResult& block)>;

constexpr size_t kRecordBlockRows = 10000;

// Reads request's rows block by block into sink. Failed with error for an unknown table or
// column; ConnectionLost when the server went away.
SqlStatus ReadRecordBlocks(Database& db, const RecordRequest& request, const RecordBlockSink& sink, std::string& error,
                           size_t blockRows = kRecordBlockRows);

// Every row of request in one result (for small ranges such as the hourly sums of a week).
SqlStatus ReadRecordRows(Database& db, const RecordRequest& request, SqlResult& rows, std::string& error);

} // namespace orvex
