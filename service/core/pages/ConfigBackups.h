#pragma once
// The service's own dated backups of its configuration: after every change made through an
// operator page it writes the configuration it now works with to the folder BACKUP beside
// the program and keeps the newest ones (the setting BackupCount).
//
// Threads: main thread only (the pages, the work connection).

#include "Clock.h"
#include "PlantBackup.h"

#include <functional>
#include <string>

namespace orvex {

class ServiceCore;

inline constexpr const char* kBackupFolderName = "BACKUP";

// Writes config, stamped with now, as programFolder/BACKUP/orvex-config-yyyymmdd-hhnnss.txt,
// unless the newest backup there already holds the same configuration; then removes the
// oldest backups beyond keep (keep 0: writes and removes nothing). The path written, or empty
// when none was needed; false with error when the file could not be written.
bool KeepConfigBackup(const std::string& programFolder, PlantConfig config, int keep, TDateTime now,
                      std::string& written, std::string& error);

// The configuration the running service works with: its settings files, overlaid with the
// main settings and every unit's settings as they are in memory (a page's change reaches the
// files only at the next save), and the set-up tables when the work connection is open.
bool ServiceConfig(ServiceCore& core, PlantConfig& config, std::string& error);

// KeepConfigBackup of ServiceConfig with the setting BackupCount; a failure becomes an error
// event. True when the configuration is in a backup.
bool WriteServiceBackup(ServiceCore& core);

// The pages call PageChanged after they have taken a change of the configuration; the service
// sets the handler (WriteServiceBackup) once at start. No handler: nothing happens.
void SetPageChangeHandler(std::function<void()> handler);
void PageChanged();

} // namespace orvex
