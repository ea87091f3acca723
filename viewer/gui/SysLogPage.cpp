/*
 * Shows one day of the SYS_LOG file in folder_ as a two-column table and turns a chosen line into
 * a trendWanted request for its moment. The day field, the errors-only box and the show button all
 * re-run showDay, which rereads the file and rebuilds shown_. Table rows map one-to-one to shown_
 * by index, which is how openRow finds a row's moment. A line pasted into the bottom field is
 * parsed on its own, without the file, so a line copied from elsewhere opens the trend too.
 */
#include "SysLogPage.h"

#include "ProgramPaths.h"
#include "ViewerTime.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvex {

SysLogPage::SysLogPage(QWidget* parent) : QWidget(parent), folder_(ProgramFolder())
{
    day_ = new QDateEdit(QDate::currentDate());
    day_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    day_->setCalendarPopup(true);
    alarmsOnly_ = new QCheckBox(QStringLiteral("только ошибки (***)"));
    alarmsOnly_->setChecked(true);
    auto* show = new QPushButton(QStringLiteral("Показать"));
    table_ = new QTableWidget(0, 2);
    table_->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Сообщение")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setToolTip(QStringLiteral("Двойной щелчок: тренд в этот момент"));
    paste_ = new QLineEdit;
    paste_->setPlaceholderText(QStringLiteral("Вставьте строку SYS_LOG (например, из письма)"));
    auto* open = new QPushButton(QStringLiteral("На тренд"));
    state_ = new QLabel;

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("День")));
    top->addWidget(day_);
    top->addWidget(alarmsOnly_);
    top->addWidget(show);
    top->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(paste_, 1);
    bottom->addWidget(open);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
    layout->addWidget(state_);

    connect(show, &QPushButton::clicked, this, [this] { showDay(); });
    connect(day_, &QDateEdit::dateChanged, this, [this] { showDay(); });
    connect(alarmsOnly_, &QCheckBox::toggled, this, [this] { showDay(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    connect(open, &QPushButton::clicked, this, [this] { openPasted(); });
    connect(paste_, &QLineEdit::returnPressed, this, [this] { openPasted(); });
}

void SysLogPage::setFolder(const std::string& folder)
{
    // Only stores the folder; the table keeps the old day's lines until showDay runs again.
    folder_ = folder;
}

void SysLogPage::showDay()
{
    std::vector<SysLogLine> lines;
    std::string error;
    const QDate day = day_->date();
    // The day is passed as its midnight. On failure read is false and error carries the message
    // shown below the table.
    const bool read =
        ReadSysLogDay(folder_, EncodeDateTime(day.year(), day.month(), day.day(), 0, 0, 0, 0), lines, error);
    shown_.clear();
    // Lines are moved into shown_, but lines keeps its size, so the total in the status text still
    // counts every line of the day. Example: a day of 120 lines, 7 of them alarms, with the box
    // ticked shows 7 of 120.
    for (SysLogLine& line : lines)
        if (line.Alarm || !alarmsOnly_->isChecked())
            shown_.push_back(std::move(line));
    table_->setRowCount(static_cast<int>(shown_.size()));
    for (size_t i = 0; i < shown_.size(); ++i) {
        const int row = static_cast<int>(i);
        table_->setItem(row, 0, new QTableWidgetItem(ToQDateTime(shown_[i].Moment).toString("dd.MM.yyyy hh:mm:ss")));
        table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(shown_[i].Text)));
    }
    table_->resizeColumnToContents(0);
    state_->setText(read ? QStringLiteral("Строк: %1 из %2").arg(shown_.size()).arg(lines.size())
                         : QString::fromStdString(error));
}

void SysLogPage::openRow(int row)
{
    // Rows outside shown_ are ignored.
    if (row >= 0 && row < static_cast<int>(shown_.size()))
        emit trendWanted(shown_[static_cast<size_t>(row)].Moment);
}

void SysLogPage::openPasted()
{
    SysLogLine line;
    // Surrounding spaces are trimmed before parsing; a line that does not parse only sets the
    // message and emits nothing.
    if (!ParseSysLogLine(paste_->text().trimmed().toStdString(), line)) {
        state_->setText(
            QStringLiteral("Это не строка SYS_LOG: ожидается «время работы | дд.мм.гггг | чч:мм:сс | текст»"));
        return;
    }
    state_->clear();
    emit trendWanted(line.Moment);
}

} // namespace orvex
