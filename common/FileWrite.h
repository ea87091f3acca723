#pragma once
// Writing whole buffers to file descriptors.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvex {

// Writes every byte of bytes to fd, going on after interrupted and short writes. False (errno
// set) when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

// Syncs a folder, so that the names made, renamed or removed in it survive a power cut. False with
// a text in error when it fails.
bool SyncFolder(const std::string& folder, std::string& error);

// Replaces the file at path with bytes: written to a temporary file in the same folder (a name
// that starts with "." and has none of path's ending), given mode, then renamed over path, so a
// reader or a crash sees the old file or the new one, never a part. With syncToDisk the file is
// synced before the rename and the folder after it, so the new file is the one a power cut
// leaves. False with a text in error when it fails; the old file is then untouched, except when
// only the folder's sync failed (the new file is in place but may not outlive a power cut).
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, bool syncToDisk, std::string& error);

} // namespace orvex
