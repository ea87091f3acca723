/*
 * Lets the user edit a HardConnectTable in a Qt table view. The page owns the table, and the model
 * reads and writes its rows through a reference. A delegate offers combo boxes for the port and
 * speed columns; the object column is grey, centred and read-only. FillHardConnect refills the
 * table from the core's units and then resets the model so the view re-reads every row. Applying
 * hands the units to the table and beeps if the table reports failure.
 */
#include "PageHardConnect.h"

#include "HardConnect.h"
#include "ServiceMain.h"
#include "UserNotifier.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>

namespace orvex {

namespace {

// This order fixes the column indexes. HardColumnCount sizes the heading and width arrays.
enum HardColumn { ColObject = 0, ColPort, ColSpeed, HardColumnCount };
const char* const kHeadings[HardColumnCount] = {"Объект управления", "Порт связи", "Скорость обмена"};
// Port names can be device paths (/dev/serial/by-id/...), so the port column is wide.
constexpr int kColumnWidths[HardColumnCount] = {150, 300, 130};
constexpr int kMargin = 8;

class HardConnectModel final : public QAbstractTableModel {
public:
    // The model keeps only a reference, so the table must stay alive while the model is used.
    HardConnectModel(HardConnectTable& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {}

    int rowCount(const QModelIndex& parent) const override
    {
        // The table is flat: a valid parent index has no child rows.
        return parent.isValid() ? 0 : static_cast<int>(table_.Rows.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : HardColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // at() throws for a row index outside Rows instead of reading past the end.
        const auto& row = table_.Rows.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (index.column()) {
            case ColObject:
                return QString::fromStdString(row.ObjectName);
            case ColPort:
                return QString::fromStdString(row.PortName);
            case ColSpeed:
                // The speed is returned as a number. The delegate turns it into text to look it up
                // in its list.
                return row.PortSpeed;
            default:
                return {};
            }
        }
        if (role == Qt::TextAlignmentRole && index.column() == ColObject)
            return int(Qt::AlignCenter);
        if (role == Qt::BackgroundRole && index.column() == ColObject)
            return QColor(0xE0, 0xE0, 0xE0);
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < HardColumnCount)
            return QString::fromUtf8(kHeadings[section]);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // The object column never becomes editable, so setData's final else branch rejects it.
        if (index.column() != ColObject)
            f |= Qt::ItemIsEditable;
        return f;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        auto& row = table_.Rows.at(index.row());
        if (index.column() == ColPort) {
            // Surrounding spaces are trimmed from typed paths. An empty port name is still stored.
            row.PortName = value.toString().trimmed().toStdString();
        } else if (index.column() == ColSpeed) {
            bool ok = false;
            // Text that is not a number is refused, and the row keeps its old speed.
            const int speed = value.toInt(&ok);
            if (!ok)
                return false;
            row.PortSpeed = speed;
        } else {
            return false;
        }
        // Only the edited cell is reported as changed.
        emit dataChanged(index, index);
        return true;
    }

    // The table has already been refilled at this point, so an empty reset is enough to make views
    // re-query the row count and all the data.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    HardConnectTable& table_;
};

// The choice lists: ports (typing a path is allowed) and the fixed speeds.
class ChoiceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Only the port box is editable, so a typed path that is not in PortChoices can still be
    // committed. The speed box offers only the fixed speeds.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* box = new QComboBox(parent);
        if (index.column() == ColPort) {
            box->setEditable(true);
            for (const auto& port : HardConnectTable::PortChoices())
                box->addItem(QString::fromStdString(port));
        } else {
            for (int32_t speed : HardConnectTable::SpeedChoices())
                box->addItem(QString::number(speed));
        }
        return box;
    }
    // A value that is found gets selected. A port that is not listed is shown as edit text. A
    // speed that is not listed leaves the box on its first entry, the one current after the items
    // were added.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        const int found = box->findText(text);
        if (found >= 0)
            box->setCurrentIndex(found);
        else if (box->isEditable())
            box->setEditText(text);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // For the speed column, currentText is the number's text, which setData parses with toInt.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
    }
};

} // namespace

PageHardConnect::PageHardConnect(ServiceMain& main, QWidget* parent)
    : QWidget(parent),
      main_(main),
      table_(std::make_unique<HardConnectTable>())
{
    model_ = new HardConnectModel(*table_, this);
    DBGridEhHardConnect = new QTableView(this);
    DBGridEhHardConnect->setObjectName(QStringLiteral("DBGridEhHardConnect"));
    DBGridEhHardConnect->setModel(model_);
    DBGridEhHardConnect->setItemDelegate(new ChoiceDelegate(DBGridEhHardConnect));
    DBGridEhHardConnect->verticalHeader()->hide();
    // Any trigger, such as a click or typing, opens the delegate's editor at once.
    DBGridEhHardConnect->setEditTriggers(QAbstractItemView::AllEditTriggers);
    DBGridEhHardConnect->setSelectionMode(QAbstractItemView::SingleSelection);
    // 4 + 150 + 300 + 130 = 584 px. The extra 4 px is beyond the columns.
    int width = 4;
    for (int c = 0; c < HardColumnCount; ++c) {
        DBGridEhHardConnect->setColumnWidth(c, kColumnWidths[c]);
        width += kColumnWidths[c];
    }
    DBGridEhHardConnect->setGeometry(kMargin, kMargin, width, 220);

    ButApplyHardConnect = new QPushButton(QStringLiteral("Принять изменения"), this);
    ButApplyHardConnect->setObjectName(QStringLiteral("ButApplyHardConnect"));
    // The grid ends at 8 + 220 = 228, so the button at 238 sits 10 px below it.
    ButApplyHardConnect->setGeometry(kMargin, kMargin + 230, 176, 26);
    connect(ButApplyHardConnect, &QPushButton::clicked, this, &PageHardConnect::ButApplyHardConnectClick);
}

PageHardConnect::~PageHardConnect() = default;

void PageHardConnect::FillHardConnect()
{
    // The table is refilled from the core's units before the model is reset. In the other order,
    // the view would read the old rows.
    table_->Fill(main_.Core.Units());
    static_cast<HardConnectModel*>(model_)->reload();
}

void PageHardConnect::ButApplyHardConnectClick()
{
    // The apply call returns false on failure, and the only feedback is a beep.
    if (!table_->ButApplyHardConnectClick(main_.Core.Units()))
        Notifier().Beep();
}

} // namespace orvex
