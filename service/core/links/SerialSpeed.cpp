/*
 * Sets a baud rate with no termios constant: reads the fd's termios2 settings, clears both speed
 * fields, marks them BOTHER and writes the rate for input and output.
 */
#include "SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace orvex {

bool SetCustomSpeed(int fd, int baudRate)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baudRate);
    settings.c_ospeed = static_cast<speed_t>(baudRate);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace orvex
