/*
 * Builds the doser page as a 3 x 3 grid whose four inner cells hold coefficients, plus read and
 * write buttons that hand the work to a DoserPanel. The panel is given two hooks: a pause that
 * keeps the window's event loop running, and a yes/no question shown as a message box. Reading
 * fills the grid only when the panel reports success. Writing collects the text of the four cells
 * and passes it, with the core, to the panel. The buttons start disabled and are switched only
 * through SetButtonsEnabled.
 */
#include "PageDosers.h"

#include "DoserPanel.h"
#include "ServiceMain.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

namespace orvex {

namespace {

constexpr int kMargin = 8;
constexpr int kHeadingWidth = 200;
constexpr int kCellWidth = 125;
constexpr int kRowHeight = 28;
constexpr int kGridTop = 70;
// Cells (column, row) of KDR1, KDR2, KDP1, KDP2.
constexpr int kCells[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};

// Waits about ms while the window goes on (timers, other buttons).
void PauseResponsive(int ms)
{
    // The deadline caps each processEvents call at the time still left, and the 5 ms sleep stops
    // the loop spinning when no events are waiting. A pause can therefore overrun by roughly 5 ms
    // plus the time spent handling events.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(deadline.remainingTime()));
        QThread::msleep(5);
    }
}

} // namespace

PageDosers::PageDosers(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main)
{
    DoserPanel::Hooks hooks;
    hooks.pause = PauseResponsive;
    // Only an explicit Yes gives true. No is the default button, so pressing Enter or closing the
    // box counts as a refusal.
    hooks.ask = [this](const std::string& question) {
        return QMessageBox::question(this, QStringLiteral("Внимание"), QString::fromStdString(question),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // The panel keeps the core's clock and closing flag and the hooks defined above.
    panel_ = std::make_unique<DoserPanel>(main.Core.GetClock(), main.Core.ClosingFlag(), hooks);

    auto* heading = new QLabel(QStringLiteral("Фактическая максимальная производительность дозаторов, л/час"), this);
    QFont font = heading->font();
    font.setPointSize(font.pointSize() + 2);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setGeometry(0, kMargin, 626, 52);

    StringGrid_KD = new QTableWidget(3, 3, this);
    StringGrid_KD->setObjectName(QStringLiteral("StringGrid_KD"));
    StringGrid_KD->horizontalHeader()->hide();
    StringGrid_KD->verticalHeader()->hide();
    StringGrid_KD->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid_KD->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid_KD->setColumnWidth(0, kHeadingWidth);
    StringGrid_KD->setColumnWidth(1, kCellWidth);
    StringGrid_KD->setColumnWidth(2, kCellWidth);
    for (int r = 0; r < 3; ++r)
        StringGrid_KD->setRowHeight(r, kRowHeight);
    // 200 for the heading column, plus 2 × 125 for the cells, plus 2 for the frame, gives 452. The
    // grid is centred in 600 px: (600 − 452) / 2 + 8 = 82.
    const int width = kHeadingWidth + 2 * kCellWidth + 2;
    StringGrid_KD->setGeometry((600 - width) / 2 + kMargin, kGridTop, width, 3 * kRowHeight + 2);
    const QColor fixed = palette().color(QPalette::Button);
    const char* const headings[3][3] = {
        {"", "Секция №1", "Секция №2"}, {"Дозатор собирателя", "", ""}, {"Дозатор вспенивателя", "", ""}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(QString::fromUtf8(headings[r][c]));
            // Heading cells get only ItemIsEnabled, so they cannot be selected or edited.
            // Coefficient cells keep the default flags, which leaves them editable.
            if (r == 0 || c == 0) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(fixed);
            } else {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            StringGrid_KD->setItem(r, c, item);
        }
    }

    // 70 + 3 × 28 + 20 = 174, which is 20 px below the grid's bottom edge.
    const int buttonsTop = kGridTop + 3 * kRowHeight + 20;
    But_KD_Read = new QPushButton(QStringLiteral("Прочитать"), this);
    But_KD_Read->setObjectName(QStringLiteral("But_KD_Read"));
    But_KD_Read->setGeometry(StringGrid_KD->x(), buttonsTop, 120, 27);
    But_KD_Write = new QPushButton(QStringLiteral("Записать"), this);
    But_KD_Write->setObjectName(QStringLiteral("But_KD_Write"));
    // geometry().right() is x + width − 1 = 82 + 452 − 1 = 533. The 120 px button therefore starts
    // at 413, and its right edge lines up with the grid's.
    But_KD_Write->setGeometry(StringGrid_KD->geometry().right() - 120, buttonsTop, 120, 27);
    // The buttons stay off until something calls SetButtonsEnabled(true).
    SetButtonsEnabled(false);
    connect(But_KD_Read, &QPushButton::clicked, this, &PageDosers::But_KD_ReadClick);
    connect(But_KD_Write, &QPushButton::clicked, this, &PageDosers::But_KD_WriteClick);
}

PageDosers::~PageDosers() = default;

void PageDosers::SetButtonsEnabled(bool enabled)
{
    But_KD_Read->setEnabled(enabled);
    But_KD_Write->setEnabled(enabled);
}

void PageDosers::But_KD_ReadClick()
{
    DoserPanel::Cells cells;
    // If the panel reports failure, the grid keeps whatever it showed before.
    if (!panel_->But_KD_ReadClick(main_.Flotation(), cells))
        return;
    // kCells holds {column, row}, so item() takes [i][1] first. For example, i = 2 (KDP1) gives
    // row 2, column 1.
    for (size_t i = 0; i < cells.size(); ++i)
        StringGrid_KD->item(kCells[i][1], kCells[i][0])->setText(QString::fromStdString(cells[i]));
}

void PageDosers::But_KD_WriteClick()
{
    DoserPanel::Cells cells;
    // The cells are read back as typed text, with no check made here.
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = StringGrid_KD->item(kCells[i][1], kCells[i][0])->text().toStdString();
    panel_->But_KD_WriteClick(main_.Flotation(), cells, main_.Core);
}

} // namespace orvex
