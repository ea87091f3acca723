/*
 * Builds the alarm window, a fixed-size navy or red panel with a time line, a centred word-wrapped
 * message and a button that hides it. ShowEvent ends the screen saver, fills the labels and shows
 * the window. A timer raises it again only while it is visible, and a close request is turned into
 * a hide so the object survives for reuse.
 */
#include "Showerr.h"

#include "DateTime.h"
#include "Eventlog.h"
#include "ScreenSaver.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace orvex {

namespace {

const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);
constexpr int kFontPixels = 16;
constexpr int kTextFontPixels = 21;
constexpr int kIconSize = 16;

// Pixel rather than point size keeps the text inside the fixed label and button geometry whatever
// the screen's DPI.
QFont AlarmFont(int pixels)
{
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

QLabel* MakeLabel(QWidget* parent, int x, int y)
{
    auto* label = new QLabel(parent);
    label->move(x, y);
    label->setFont(AlarmFont(kFontPixels));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

// The close button's picture: a white cross on a navy disc.
QIcon CloseIcon()
{
    QPixmap image(kIconSize, kIconSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kNavy);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, kIconSize - 2, kIconSize - 2);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(5, 5, kIconSize - 6, kIconSize - 6);
    painter.drawLine(kIconSize - 6, 5, 5, kIconSize - 6);
    return QIcon(image);
}

} // namespace

TShowErrorForm::TShowErrorForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Внимание"));
    setFixedSize(kWidth, kHeight);
    // Without auto-fill the Window colour set by SetBackground would not be painted.
    setAutoFillBackground(true);
    SetBackground(kNavy);
    createLabels();
    createButton();
    Timer1 = new QTimer(this);
    Timer1->setInterval(kFrontIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TShowErrorForm::Timer1Timer);
    Timer1->start();
    // Centres on the primary screen's usable area; with no screen the window keeps its default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TShowErrorForm::createLabels()
{
    Label1 = MakeLabel(this, 16, 11);
    Label1->setText(QStringLiteral("Время:"));
    Label1->adjustSize();
    Label2 = MakeLabel(this, 80, 13);
    // Label3 is 414 px wide in a 426 px window, leaving 6 px on each side.
    Label3 = MakeLabel(this, 6, 36);
    Label3->setFont(AlarmFont(kTextFontPixels));
    Label3->setFixedSize(414, 85);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setWordWrap(true);
}

void TShowErrorForm::createButton()
{
    ButHide = new QPushButton(QStringLiteral("Закрыть"), this);
    // Centred horizontally: (426 - 100) / 2 = 163.
    ButHide->setGeometry(163, 130, 100, 25);
    ButHide->setFont(AlarmFont(kFontPixels));
    ButHide->setStyleSheet(QStringLiteral("color: rgb(0, 0, 128);"));
    ButHide->setIcon(CloseIcon());
    ButHide->setDefault(true);
    connect(ButHide, &QPushButton::clicked, this, &QWidget::hide);
}

void TShowErrorForm::SetBackground(const QColor& colour)
{
    QPalette shade = palette();
    shade.setColor(QPalette::Window, colour);
    setPalette(shade);
}

QString TShowErrorForm::FormatMoment(TDateTime moment)
{
    const DateTimeParts parts = DecodeDateTime(moment);
    const QString month = QLocale::system().monthName(parts.Month, QLocale::ShortFormat);
    // Each number is zero-padded, to two digits or four for the year, so day 5 at 9:07:03 gives
    // "05 … в 09:07:03".
    return QStringLiteral("%1 %2 %3 в %4:%5:%6")
        .arg(parts.Day, 2, 10, QLatin1Char('0'))
        .arg(month)
        .arg(parts.Year, 4, 10, QLatin1Char('0'))
        .arg(parts.Hour, 2, 10, QLatin1Char('0'))
        .arg(parts.Minute, 2, 10, QLatin1Char('0'))
        .arg(parts.Second, 2, 10, QLatin1Char('0'));
}

void TShowErrorForm::ShowEvent(const std::string& text, TDateTime moment, int32_t kind)
{
    EndScreenSaver();
    // Any set EK_RED bit picks red, whatever other bits kind carries.
    SetBackground((kind & EK_RED) != 0 ? kRed : kNavy);
    Label3->setText(QString::fromStdString(text));
    Label2->setText(FormatMoment(moment));
    Label2->adjustSize();
    show();
    raise();
}

void TShowErrorForm::Timer1Timer()
{
    if (!isVisible())
        return;
    show();
    raise();
}

void TShowErrorForm::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the widget from closing, and hiding it leaves it ready for the next
    // ShowEvent.
    event->ignore();
    hide();
}

} // namespace orvex
