#include "PageReceiveControl.h"

#include "ServiceMain.h"
#include "Utils.h"

#include <QHeaderView>
#include <QTableWidget>

namespace orvex {

namespace {

constexpr int kStatusColumns = 4;
constexpr int kStatusRows = 7;
constexpr int kStatusColumnWidths[kStatusColumns] = {70, 114, 114, 114};
const char* const kStatusHeadings[kStatusColumns] = {"Объект", "Поток приема", "Циклов опроса", "Ошибок обмена"};
constexpr int kGridLeft = 8;
constexpr int kGridTop = 240;

} // namespace

PageReceiveControl::PageReceiveControl(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main)
{
    StringGridMainStatus = new QTableWidget(kStatusRows, kStatusColumns, this);
    StringGridMainStatus->setObjectName(QStringLiteral("StringGridMainStatus"));
    StringGridMainStatus->horizontalHeader()->hide();
    StringGridMainStatus->verticalHeader()->hide();
    StringGridMainStatus->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridMainStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGridMainStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int width = 2;
    for (int c = 0; c < kStatusColumns; ++c)
        width += kStatusColumnWidths[c];
    StringGridMainStatus->setGeometry(kGridLeft, kGridTop, width, kStatusRows * kStatusRowHeight + 2);
}

void PageReceiveControl::SetCell(int row, int column, const QString& text)
{
    QTableWidgetItem* item = StringGridMainStatus->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        StringGridMainStatus->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
}

void PageReceiveControl::FillStatusGrid()
{
    for (int c = 0; c < kStatusColumns; ++c) {
        StringGridMainStatus->setColumnWidth(c, kStatusColumnWidths[c]);
        SetCell(0, c, QString::fromUtf8(kStatusHeadings[c]));
    }
    for (int r = 0; r < kStatusRows; ++r)
        StringGridMainStatus->setRowHeight(r, kStatusRowHeight);
    // The first row and column are the fixed headings.
    const QColor fixed = palette().color(QPalette::Button);
    for (int c = 0; c < kStatusColumns; ++c)
        StringGridMainStatus->item(0, c)->setBackground(fixed);
    const auto& names = UnitShortNames();
    for (size_t i = 0; i < names.size() && !names[i].empty() && static_cast<int>(i) + 1 < kStatusRows; ++i) {
        SetCell(static_cast<int>(i) + 1, 0, QString::fromStdString(names[i]));
        StringGridMainStatus->item(static_cast<int>(i) + 1, 0)->setBackground(fixed);
    }
}

void PageReceiveControl::ShowStatusRows(const ServiceStatus& status)
{
    for (size_t r = 0; r < status.Rows.size(); ++r) {
        const UnitStatusRow& row = status.Rows[r];
        const int gridRow = static_cast<int>(r) + 1;
        SetCell(gridRow, 1, QString::fromStdString(row.State));
        SetCell(gridRow, 2, QString::number(row.CycleCounter));
        SetCell(gridRow, 3, QString::number(row.ErrorCount));
    }
}

} // namespace orvex
