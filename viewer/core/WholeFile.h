#pragma once
// Files written whole or not at all: the text goes to a temporary name beside the target and is
// renamed once complete, so a spreadsheet or a report never reads half a file.

#include "Database.h"

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

namespace orvex {

constexpr const char* kPartSuffix = ".part";
constexpr const char* kExportCancelled = "Экспорт отменен, файл не записан";

using FileWrite = std::function<SqlStatus(std::ostream& out, std::string& error)>;

// Runs write into path + ".part" and renames it to path when write returns Ok, the stream is
// good and cancelled (if given) is still false. Otherwise removes the temporary file, leaves
// path as it was and returns the failure with error (kExportCancelled after a cancel).
SqlStatus WriteWholeFile(const std::string& path, const FileWrite& write, std::string& error,
                         const std::atomic<bool>* cancelled = nullptr);

} // namespace orvex
