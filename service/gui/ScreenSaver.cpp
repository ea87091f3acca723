/*
 * Ends a running X11 screen saver and disables it by reading the server's saver settings and
 * writing them back with a zero timeout.
 */
#include "ScreenSaver.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace orvex {

bool EndScreenSaver()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr)
        return false;
    int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &preferBlanking, &allowExposures);
    // A timeout of zero or less means no saver is enabled, so nothing is reset.
    if (timeout <= 0)
        return false;
    // A reset ends a running saver as a key press would.
    XForceScreenSaver(display, ScreenSaverReset);
    XSetScreenSaver(display, 0, interval, preferBlanking, allowExposures);
    XFlush(display);
    return true;
}

} // namespace orvex
