#pragma once
// Writing whole buffers to file descriptors.

#include <string_view>

namespace orvex {

// Writes every byte of bytes to fd, going on after interrupted and short writes. False (errno
// set) when a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

} // namespace orvex
