#pragma once
// Writing whole buffers to file descriptors.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvex {

// Writes every byte of bytes to fd, going on after interrupted and short writes. False (errno
// set) when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

// Replaces the file at path with bytes: written to a temporary file in the same folder (a name
// that starts with "." and has none of path's ending), given mode, optionally synced to disk,
// then renamed over path, so a reader or a crash sees the old file or the new one, never a part.
// False with a text in error when it fails; the old file is then untouched.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode, bool syncToDisk, std::string& error);

} // namespace orvex
