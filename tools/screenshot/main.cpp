// orvex-screenshot OUT.png [WINDOW-ID]: saves one window of the X display (the whole screen
// when no id is given) as a PNG of at most 256 colours, which keeps the documentation's
// pictures small: the programs' windows have few colours.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: orvex-screenshot OUT.png [WINDOW-ID]\n");
        return 2;
    }
    WId window = 0;
    if (argc == 3) {
        bool ok = false;
        window = QString::fromLocal8Bit(argv[2]).toULongLong(&ok, 0);
        if (!ok) {
            std::fprintf(stderr, "orvex-screenshot: '%s' is not a window id\n", argv[2]);
            return 2;
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen != nullptr ? screen->grabWindow(window) : QPixmap();
    if (shot.isNull()) {
        std::fprintf(stderr, "orvex-screenshot: nothing grabbed\n");
        return 1;
    }
    const QImage image = shot.toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG", 9)) {
        std::fprintf(stderr, "orvex-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
