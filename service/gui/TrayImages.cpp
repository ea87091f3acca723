/*
 * Draws the service's tray icons at run time as a drum shape with a round lamp, whose colours
 * depend on the index asked for.
 */
#include "TrayImages.h"

#include <QPainter>
#include <QPixmap>

namespace orvex {

namespace {

constexpr int kSize = 32;
const QColor kNavy(0, 0, 128);
const QColor kIdle(128, 128, 128);
const QColor kBright(0, 200, 0);
const QColor kDim(0, 110, 0);

// A database drum with a signal lamp: grey while idle, a green lamp blinking while receiving.
QPixmap Draw(const QColor& lamp, bool idle)
{
    QPixmap image(kSize, kSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(idle ? kIdle : kNavy);
    // A rectangle capped by two ellipses gives the drum; the lamp, spanning x 18 to 30, overlaps
    // its right edge.
    painter.drawRect(3, 8, 18, 18);
    painter.drawEllipse(3, 3, 18, 9);
    painter.drawEllipse(3, 21, 18, 9);
    painter.setBrush(lamp);
    painter.drawEllipse(18, 14, 12, 12);
    return image;
}

} // namespace

QIcon ServiceTrayImage(int index)
{
    switch (index) {
    case 1:
        return QIcon(Draw(kBright, false));
    case 2:
        return QIcon(Draw(kDim, false));
    // Any index other than 1 or 2 gives the grey idle drum with a darker grey lamp.
    default:
        return QIcon(Draw(kIdle.darker(), true));
    }
}

} // namespace orvex
