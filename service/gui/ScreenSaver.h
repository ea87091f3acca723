#pragma once
// The screen saver rule of the alarm window: an alarm ends a running screen saver and switches
// it off for the rest of the session (the X server's setting, not saved). Without an X11
// display nothing happens.

namespace orvex {

// True when a screen saver was enabled and has now been reset and switched off.
bool EndScreenSaver();

} // namespace orvex
