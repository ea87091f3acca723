/*
 * Streams a record request to CSV through ReadRecordBlocks. The first block writes the column
 * header and, with captions, a caption line; every block then adds its rows. The first block
 * arrives even for an empty range, so the header is written whenever the columns check passes.
 */
#include "RecordExport.h"

#include "CsvWriter.h"

namespace orvex {

SqlStatus ExportRecordsCsv(Database& db, const RecordRequest& request, std::ostream& out, std::string& error,
                           const std::atomic<bool>* cancelled, const std::vector<SignalInfo>* captions)
{
    bool header = true;
    const SqlStatus status = ReadRecordBlocks(
        db, request,
        [&](const SqlResult& block) {
            if (header) {
                std::vector<std::string> names;
                for (const auto& column : block.Columns)
                    names.push_back(CsvText(column));
                WriteCsvLine(out, names);
                if (captions != nullptr)
                    WriteCsvLine(out, CaptionFields(*captions, block.Columns));
                header = false;
            }
            WriteRecordCsvRows(out, block);
            // Returning false stops reading with Ok. A write failure is then turned into Failed
            // below, while a cancel leaves Ok with the rows written so far.
            return out.good() && !(cancelled != nullptr && cancelled->load());
        },
        error);
    if (status == SqlStatus::Ok && !out.good()) {
        error = "Ошибка записи файла";
        return SqlStatus::Failed;
    }
    return status;
}

} // namespace orvex
