#include "ScreenSaver.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace orvex {

namespace {

Display* X11Display()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

} // namespace

bool ScreenSaverEnabled()
{
    Display* display = X11Display();
    if (display == nullptr)
        return false;
    int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &preferBlanking, &allowExposures);
    return timeout > 0;
}

bool EndScreenSaver()
{
    Display* display = X11Display();
    if (display == nullptr)
        return false;
    int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &preferBlanking, &allowExposures);
    if (timeout <= 0)
        return false;
    // A reset ends a running saver as a key press would.
    XForceScreenSaver(display, ScreenSaverReset);
    XSetScreenSaver(display, 0, interval, preferBlanking, allowExposures);
    XFlush(display);
    return true;
}

} // namespace orvex
