/*
 * Writes a file through a temporary ".part" file beside the target. The part file is renamed over
 * the target only when the writer returned Ok, the stream has no error and no cancel was raised.
 * On any other outcome the part file is removed.
 */
#include "WholeFile.h"

#include <filesystem>
#include <fstream>

namespace orvex {

SqlStatus WriteWholeFile(const std::string& path, const FileWrite& write, std::string& error,
                         const std::atomic<bool>* cancelled)
{
    const std::string partPath = path + kPartSuffix;
    SqlStatus status = SqlStatus::Failed;
    {
        std::ofstream out(partPath, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "Не удалось создать файл " + partPath;
            return SqlStatus::Failed;
        }
        status = write(out, error);
        // Closing flushes, so a write error at the end shows on the stream only after close.
        out.close();
        if (status == SqlStatus::Ok && !out) {
            error = "Ошибка записи файла " + partPath;
            status = SqlStatus::Failed;
        }
    }
    std::error_code ec;
    if (status == SqlStatus::Ok && cancelled != nullptr && cancelled->load()) {
        error = kExportCancelled;
        status = SqlStatus::Failed;
    }
    if (status == SqlStatus::Ok) {
        std::filesystem::rename(partPath, path, ec);
        if (!ec)
            return SqlStatus::Ok;
        error = "Не удалось переименовать " + partPath + " в " + path + ": " + ec.message();
        status = SqlStatus::Failed;
    }
    // A cancel replaces whatever error the writer or the rename gave.
    if (cancelled != nullptr && cancelled->load())
        error = kExportCancelled;
    std::filesystem::remove(partPath, ec);
    return status;
}

} // namespace orvex
