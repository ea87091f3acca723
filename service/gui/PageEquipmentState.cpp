/*
 * Shows the state of one chosen unit as a read-only two-column grid of name and value rows. A
 * combo box of the units' long names starts with nothing chosen, and each change of choice is
 * re-emitted as this page's ComboBoxHardStateChange signal. UpdateEquipmentState passes the
 * current index and a fill callback to the free UpdateEquipmentState function. The callback writes
 * a heading row, one row per field and a blank last row. SetCell creates items on first use and
 * rewrites a cell only when its text differs.
 */
#include "PageEquipmentState.h"
#include "Utils.h"

#include "PageRefresh.h"
#include "ServiceMain.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

namespace orvex {

namespace {

constexpr int kMargin = 8;
constexpr int kRowHeight = 24;
constexpr int kGridTop = 40;

} // namespace

PageEquipmentState::PageEquipmentState(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main)
{
    auto* label = new QLabel(QStringLiteral("Объект управления:"), this);
    label->setGeometry(kMargin, kMargin, 150, kRowHeight);
    ComboBoxHardState = new QComboBox(this);
    ComboBoxHardState->setObjectName(QStringLiteral("ComboBoxHardState"));
    for (const std::string& name : UnitLongNames())
        ComboBoxHardState->addItem(QString::fromUtf8(name));
    // Index −1 means no unit is chosen. This is the value passed to the refresh until the user
    // picks a unit.
    ComboBoxHardState->setCurrentIndex(-1);
    ComboBoxHardState->setGeometry(kMargin + 150, kMargin, 340, kRowHeight);
    // The combo box is connected to a signal rather than a slot, so each change of choice is
    // forwarded outward as ComboBoxHardStateChange.
    connect(ComboBoxHardState, &QComboBox::currentIndexChanged, this, &PageEquipmentState::ComboBoxHardStateChange);

    StringGridHardState = new QTableWidget(2, 2, this);
    StringGridHardState->setObjectName(QStringLiteral("StringGridHardState"));
    StringGridHardState->horizontalHeader()->hide();
    StringGridHardState->verticalHeader()->hide();
    StringGridHardState->verticalHeader()->setDefaultSectionSize(kRowHeight);
    StringGridHardState->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridHardState->setColumnWidth(0, kColumnWidth);
    StringGridHardState->setColumnWidth(1, kColumnWidth);
    // The grid is 2 × 200 + 22 = 422 px wide, which leaves 22 px beyond the two columns.
    StringGridHardState->setGeometry(kMargin, kGridTop, 2 * kColumnWidth + 22, 370);
}

void PageEquipmentState::SetCell(int row, int column, const QString& text)
{
    QTableWidgetItem* item = StringGridHardState->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        StringGridHardState->setItem(row, column, item);
    }
    // Skipping unchanged text means a refresh tick with the same values changes no items.
    if (item->text() != text)
        item->setText(text);
}

void PageEquipmentState::UpdateEquipmentState()
{
    orvex::UpdateEquipmentState(main_.Core, ComboBoxHardState->currentIndex(),
                                [this](const std::vector<StateField>& fields) {
                                    SetCell(0, 0, QStringLiteral("Параметр"));
                                    SetCell(0, 1, QStringLiteral("Значение"));
                                    // The heading row and a blank trailing row add 2 to the field
                                    // count. With 3 fields: row 0 is the heading, rows 1–3 are the
                                    // fields, row 4 is blank, so rows = 5.
                                    const int rows = static_cast<int>(fields.size()) + 2;
                                    // The grid only grows here, so every row exists before it is
                                    // written. The setRowCount after the loop shrinks it, dropping
                                    // rows left over from a unit with more fields.
                                    if (StringGridHardState->rowCount() < rows)
                                        StringGridHardState->setRowCount(rows);
                                    for (size_t k = 0; k < fields.size(); ++k) {
                                        SetCell(static_cast<int>(k) + 1, 0, QString::fromStdString(fields[k].Name));
                                        SetCell(static_cast<int>(k) + 1, 1, QString::fromStdString(fields[k].Value));
                                    }
                                    StringGridHardState->setRowCount(rows);
                                    // Row rows − 1 may still hold a field from an earlier, longer
                                    // listing, so both of its cells are cleared.
                                    SetCell(rows - 1, 0, QString());
                                    SetCell(rows - 1, 1, QString());
                                });
}

} // namespace orvex
