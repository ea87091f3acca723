#pragma once
// A record table's rows over a range as CSV: a header line (RecMoment and the column names),
// then one line per row in time order, read block by block.

#include "Database.h"
#include "RecordRows.h"
#include "SignalInfo.h"

#include <atomic>
#include <ostream>
#include <string>

namespace orvex {

// Writes request's rows to out. Failed with error for an unknown table or column (nothing is
// written then) or when out fails; a set cancelled stops after the current block. With captions
// a second header line names each field by its description and unit (SignalCaption).
SqlStatus ExportRecordsCsv(Database& db, const RecordRequest& request, std::ostream& out, std::string& error,
                           const std::atomic<bool>* cancelled = nullptr,
                           const std::vector<SignalInfo>* captions = nullptr);

} // namespace orvex
