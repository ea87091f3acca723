#pragma once
// The one way a GUI test keeps a picture of a window: NAME.png in the folder named by
// ORVEX_SCREENSHOT_DIR (scripts/screenshots sets it; run under xvfb-run for the real fonts).
// Without it nothing is saved.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QWidget>

namespace orvex::test {

// True when no picture was asked for, or it was saved.
inline bool SaveWindowPicture(QWidget& window, const QString& name)
{
    const QByteArray folder = qgetenv("ORVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return true;
    QTest::qWait(200); // let the window paint what it was just given
    return window.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
}

inline bool PicturesWanted()
{
    return !qgetenv("ORVEX_SCREENSHOT_DIR").isEmpty();
}

} // namespace orvex::test
