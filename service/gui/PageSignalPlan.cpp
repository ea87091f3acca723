// Before any Qt header: the flotation signal set has a member named like Qt's "signals" keyword.
#include "Puf_ctrl.h"

#include "PageSignalPlan.h"

#include "ServiceMain.h"
#include "SignalTableEditor.h"
#include "UserNotifier.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

namespace orvex {

namespace {

using Editor = SignalTableEditor;

// The frozen name view is sized to this width; resizeEvent adds 2 px.
constexpr int kNameWidth = 130;
// The widths are listed in the editor's column order.
constexpr int kColumnWidths[Editor::ColumnCount] = {kNameWidth, 95, 75, 85, 70, 95, 130, 130};
// 44 px leaves room for the two-line headings that headerData builds for the check columns.
constexpr int kHeaderHeight = 44;
// The index equals the stored kind: 0 is INT and 1 is FLOAT.
const char* const kKinds[] = {"INT", "FLOAT"};

bool IsCheckColumn(int column)
{
    return column == Editor::InverseBytes || column == Editor::InverseWords;
}

class SignalModel final : public QAbstractTableModel {
public:
    SignalModel(Editor& editor, QObject* parent) : QAbstractTableModel(parent), editor_(editor) {}

    int rowCount(const QModelIndex& parent) const override
    {
        // The table is flat: only the root has rows.
        return parent.isValid() ? 0 : static_cast<int>(editor_.Rows().size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : Editor::ColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const Editor::Row& row = editor_.Rows().at(index.row());
        const int column = index.column();
        // The name column returns only text, for display and editing.
        if (column == Editor::SignalName)
            return role == Qt::DisplayRole || role == Qt::EditRole ? QString::fromStdString(row.SignalName)
                                                                   : QVariant();
        // Numbers is indexed by column number. An empty optional means the cell has no value.
        const auto& value = row.Numbers[column];
        if (IsCheckColumn(column)) {
            // Both empty and 0 show as unchecked.
            if (role == Qt::CheckStateRole)
                return value.value_or(0) != 0 ? Qt::Checked : Qt::Unchecked;
            return {};
        }
        if (role == Qt::EditRole)
            return value ? QVariant(*value) : QVariant(QString());
        if (role != Qt::DisplayRole || !value)
            return {};
        // A kind value other than 0 or 1 is shown as the raw number.
        if (column == Editor::Kind && (*value == 0 || *value == 1))
            return QString::fromUtf8(kKinds[*value]);
        return *value;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        QString heading = QString::fromUtf8(Editor::Heading(static_cast<Editor::Column>(section)));
        // "Обратный порядок" over "байт" / "Слов"
        if (IsCheckColumn(section))
            heading.replace(heading.lastIndexOf(' '), 1, '\n');
        return heading;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Check columns can only be toggled; every other column, including the name column, is
        // editable.
        return f | (IsCheckColumn(index.column()) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid())
            return false;
        QString text;
        // A check state is turned into "1" or "0", so every change reaches the editor as text
        // through the same SetCell call.
        if (role == Qt::CheckStateRole && IsCheckColumn(index.column()))
            text = value.toInt() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
        else if (role == Qt::EditRole)
            text = value.toString();
        else
            return false;
        std::string error;
        if (!editor_.SetCell(index.row(), static_cast<Editor::Column>(index.column()), text.toStdString(), error)) {
            // SetCell's error text is shown to the user, and the cell keeps its old value.
            Notifier().ShowMessage(error, "Ошибка", MessageKind::Error);
            return false;
        }
        // Addr follows BlockNum and PropNum
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), Editor::ColumnCount - 1));
        // The whole row is reported as changed, not just the edited cell.
        return true;
    }

    void reload()
    {
        // The editor has already changed its rows when this runs, so an empty reset makes both
        // views re-read everything.
        beginResetModel();
        endResetModel();
    }

private:
    Editor& editor_;
};

// "Тип значения": a choice of INT (0) and FLOAT (1).
class KindDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != Editor::Kind)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* box = new QComboBox(parent);
        for (const char* kind : kKinds)
            box->addItem(QString::fromUtf8(kind));
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (index.column() != Editor::Kind)
            return QStyledItemDelegate::setEditorData(editor, index);
        // Any nonzero stored kind selects FLOAT, at index 1.
        static_cast<QComboBox*>(editor)->setCurrentIndex(index.data(Qt::EditRole).toInt() ? 1 : 0);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (index.column() != Editor::Kind)
            return QStyledItemDelegate::setModelData(editor, model, index);
        // The combo box index is written as a number. setData then passes it to the editor as the
        // text "0" or "1".
        model->setData(index, static_cast<QComboBox*>(editor)->currentIndex(), Qt::EditRole);
    }
};

// Both views go through this, so they share one model while each gets its own delegate.
void SetUpView(QTableView* view, QAbstractTableModel* model)
{
    view->setModel(model);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setFixedHeight(kHeaderHeight);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setItemDelegate(new KindDelegate(view));
    for (int c = 0; c < Editor::ColumnCount; ++c)
        view->setColumnWidth(c, kColumnWidths[c]);
}

} // namespace

PageSignalPlan::PageSignalPlan(ServiceMain& main, QWidget* parent)
    : QWidget(parent),
      main_(main),
      editor_(std::make_unique<SignalTableEditor>(main.Core.WorkConnection()))
{
    model_ = new SignalModel(*editor_, this);
    DBGridEhSigEdit = new QTableView(this);
    DBGridEhSigEdit->setObjectName(QStringLiteral("DBGridEhSigEdit"));
    SetUpView(DBGridEhSigEdit, model_);
    // Names are shown only in the frozen view on the left, so the main view hides them.
    DBGridEhSigEdit->setColumnHidden(Editor::SignalName, true);

    FrozenNames = new QTableView(this);
    FrozenNames->setObjectName(QStringLiteral("DBGridEhSigEditNames"));
    SetUpView(FrozenNames, model_);
    // The frozen view shows only column 0, the signal name.
    for (int c = 1; c < Editor::ColumnCount; ++c)
        FrozenNames->setColumnHidden(c, true);
    // A shared selection model highlights a chosen row in both views at once.
    FrozenNames->setSelectionModel(DBGridEhSigEdit->selectionModel());
    FrozenNames->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a horizontal bar in both views, their viewports are the same height, so the rows stay
    // aligned when scrolled.
    FrozenNames->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DBGridEhSigEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The vertical scroll sync runs both ways. QScrollBar::setValue emits nothing when the value
    // is unchanged, so the pair does not loop.
    connect(DBGridEhSigEdit->verticalScrollBar(), &QScrollBar::valueChanged, FrozenNames->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(FrozenNames->verticalScrollBar(), &QScrollBar::valueChanged, DBGridEhSigEdit->verticalScrollBar(),
            &QScrollBar::setValue);

    // The core opens the table through this hook. The destructor clears it before the page goes
    // away.
    main_.Core.OpenSignalTableEditor = [this] { return OpenSignalTable(); };
}

PageSignalPlan::~PageSignalPlan()
{
    main_.Core.OpenSignalTableEditor = nullptr;
    // The controller's callback is cleared only if this page installed it.
    if (TPUF_control* puf = main_.Flotation(); puf && refreshAttached_)
        puf->SetSignalViewRefresh(nullptr);
}

void PageSignalPlan::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The name view's width is 130 + 2 = 132. The main view takes the rest of the page's width and
    // height.
    const int namesWidth = kNameWidth + 2;
    FrozenNames->setGeometry(0, 0, namesWidth, height());
    DBGridEhSigEdit->setGeometry(namesWidth, 0, width() - namesWidth, height());
}

bool PageSignalPlan::OpenSignalTable()
{
    // rows the flotation load adds show once it has built the set (attached once: the
    // controller calls it from inside this very function's later runs)
    TPUF_control* puf = main_.Flotation();
    if (puf && !refreshAttached_) {
        refreshAttached_ = true;
        puf->SetSignalViewRefresh([this] { OpenSignalTable(); });
    }
    // The model is reset whether or not Open succeeds, so the views always show the editor's
    // current rows. The caller gets Open's result.
    const bool opened = editor_->Open();
    static_cast<SignalModel*>(model_)->reload();
    return opened;
}

} // namespace orvex
