#pragma once
// Line speeds that termios has no constant for. Kept apart from <termios.h>: the kernel's
// termios2 header clashes with it.

namespace orvex {

// Sets both directions of the open terminal fd to baudRate through termios2 BOTHER.
// Returns false (errno set) when the driver refuses.
bool SetCustomSpeed(int fd, int baudRate);

} // namespace orvex
