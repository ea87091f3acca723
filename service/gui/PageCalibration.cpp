/*
 * Builds the calibration page: a unit choice, the moving-average length with its "Установить"
 * button, a signal choice, and a two-column table of calibration rows with add, delete and apply
 * buttons. The data and its rules live in CalibrationEditor. Each handler passes the operator's
 * choice or cell to the editor and then resets the table model, so the view reads the editor's
 * rows again. The unit choice refills the signal list and the average length, and the signal
 * choice is passed on and reloads the table. The three table buttons start disabled and are
 * switched by SetButtonsEnabled, which the main window calls on each update tick.
 */
#include "PageCalibration.h"
#include "Utils.h"

#include "CalibrationEditor.h"
#include "ServiceMain.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>

namespace orvex {

namespace {

constexpr int kMargin = 8;
constexpr int kLabelWidth = 200;
// Choices start to the right of the 200-pixel label column, at x = 208.
constexpr int kChoiceLeft = kMargin + kLabelWidth;
constexpr int kRowHeight = 24;
constexpr int kGridTop = 104;
constexpr int kGridColumnWidth = 150;
constexpr int kButtonLeft = 440;
constexpr int kButtonWidth = 120;

// Table model over the editor's rows: it holds no data of its own and reads
// CalibrationEditor::Rows on each call, so a model reset is all it needs after the editor changes.
class KalibrModel final : public QAbstractTableModel {
public:
    KalibrModel(CalibrationEditor& editor, ServiceMain& main, QObject* parent)
        : QAbstractTableModel(parent),
          editor_(editor),
          main_(main)
    {
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // A flat table: child indexes have no rows.
        return parent.isValid() ? 0 : static_cast<int>(editor_.Rows().size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the display and edit roles carry text; the edit role gives the cell editor the
        // current text to start from.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        // Column 0 is the hardware value and column 1 the physical value, as the headers name
        // them; the column number is cast straight to CalibrationEditor::Column.
        const auto column = static_cast<CalibrationEditor::Column>(index.column());
        return QString::fromStdString(CalibrationEditor::CellText(editor_.Rows().at(index.row()), column));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return section == 0 ? QStringLiteral("Аппаратное") : QStringLiteral("Физическое");
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    Qt::ItemFlags flags(const QModelIndex&) const override
    {
        // Every cell is editable; SetCell decides what it accepts.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        std::string error;
        const int placed = editor_.SetCell(index.row(), static_cast<CalibrationEditor::Column>(index.column()),
                                           value.toString().toStdString(), error);
        // A negative result means the editor refused the text and filled error.
        if (placed < 0) {
            // as a refused post: logged and beeped, the row stays as it was
            main_.Core.AppException(&error);
            return false;
        }
        // the row may have moved to keep the hardware values in order
        beginResetModel();
        endResetModel();
        return true;
    }

    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    CalibrationEditor& editor_;
    ServiceMain& main_;
};

QLabel* AddLabel(QWidget* parent, const char* text, int top)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // Labels end 8 pixels before the choices start at x = 208.
    label->setGeometry(kMargin, top, kLabelWidth - 8, kRowHeight);
    return label;
}

} // namespace

PageCalibration::PageCalibration(ServiceMain& main, QWidget* parent)
    : QWidget(parent),
      main_(main),
      editor_(std::make_unique<CalibrationEditor>(main.Core, [&main] { main.SaveSettings(); }))
{
    createChoices();
    createGrid();
    createButtons();
}

PageCalibration::~PageCalibration() = default;

void PageCalibration::createChoices()
{
    AddLabel(this, "Объект управления:", kMargin);
    ComboBoxObjectName = new QComboBox(this);
    ComboBoxObjectName->setObjectName(QStringLiteral("ComboBoxObjectName"));
    for (const std::string& name : UnitLongNames())
        ComboBoxObjectName->addItem(QString::fromUtf8(name));
    // No unit is chosen at the start, so the page stays empty until the operator picks one.
    ComboBoxObjectName->setCurrentIndex(-1);
    ComboBoxObjectName->setGeometry(kChoiceLeft, kMargin, 340, kRowHeight);
    // Any index change, whether made by the operator or by code, runs ComboBoxObjectNameChange.
    connect(ComboBoxObjectName, &QComboBox::currentIndexChanged, this, &PageCalibration::ComboBoxObjectNameChange);

    AddLabel(this, "Длина скользящего среднего:", kMargin + 32);
    EditAverageLen = new QLineEdit(this);
    EditAverageLen->setObjectName(QStringLiteral("EditAverageLen"));
    EditAverageLen->setGeometry(kChoiceLeft, kMargin + 32, 100, kRowHeight);
    ButResetFlyAverage = new QPushButton(QStringLiteral("Установить"), this);
    ButResetFlyAverage->setObjectName(QStringLiteral("ButResetFlyAverage"));
    ButResetFlyAverage->setToolTip(QStringLiteral("Установить длину скользящего среднего для этого объекта"));
    ButResetFlyAverage->setGeometry(kChoiceLeft + 108, kMargin + 31, 110, kRowHeight + 2);
    // Enabled only once the editor reports ResetEnabled for the chosen unit.
    ButResetFlyAverage->setEnabled(false);
    connect(ButResetFlyAverage, &QPushButton::clicked, this, &PageCalibration::ButResetFlyAverageClick);

    AddLabel(this, "Название сигнала:", kMargin + 64);
    ComboBoxSignalName = new QComboBox(this);
    ComboBoxSignalName->setObjectName(QStringLiteral("ComboBoxSignalName"));
    ComboBoxSignalName->setGeometry(kChoiceLeft, kMargin + 64, 220, kRowHeight);
    connect(ComboBoxSignalName, &QComboBox::currentIndexChanged, this, &PageCalibration::ComboBoxSignalNameChange);
}

void PageCalibration::createGrid()
{
    // "Значение" spans both columns above their own headings.
    auto* over = new QLabel(QStringLiteral("Значение"), this);
    over->setAlignment(Qt::AlignCenter);
    over->setFrameShape(QFrame::Panel);
    over->setFrameShadow(QFrame::Raised);
    over->setAutoFillBackground(true);
    over->setBackgroundRole(QPalette::Button);
    // 302 pixels wide, over the two 150-pixel columns, at y = 104, just above the table at y =
    // 128.
    over->setGeometry(kMargin, kGridTop, 2 * kGridColumnWidth + 2, kRowHeight);

    model_ = new KalibrModel(*editor_, main_, this);
    DBGridEhKalibr = new QTableView(this);
    DBGridEhKalibr->setObjectName(QStringLiteral("DBGridEhKalibr"));
    DBGridEhKalibr->setModel(model_);
    DBGridEhKalibr->verticalHeader()->hide();
    DBGridEhKalibr->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEhKalibr->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEhKalibr->setColumnWidth(0, kGridColumnWidth);
    DBGridEhKalibr->setColumnWidth(1, kGridColumnWidth);
    DBGridEhKalibr->horizontalHeader()->setStretchLastSection(true);
    DBGridEhKalibr->setGeometry(kMargin, kGridTop + kRowHeight, 2 * kGridColumnWidth + 20, 280);
}

void PageCalibration::createButtons()
{
    // Each button starts disabled and calls its slot on click.
    auto add = [this](const char* caption, const char* name, int top, void (PageCalibration::*slot)()) {
        auto* button = new QPushButton(QString::fromUtf8(caption), this);
        button->setObjectName(QString::fromUtf8(name));
        button->setGeometry(kButtonLeft, top, kButtonWidth, 26);
        button->setEnabled(false);
        connect(button, &QPushButton::clicked, this, slot);
        return button;
    };
    // Tops are 128, 162 and 230: the first button sits level with the table's top edge.
    ButAddRecord = add("Добавить", "ButAddRecord", kGridTop + kRowHeight, &PageCalibration::ButAddRecordClick);
    ButDelRecord = add("Удалить", "ButDelRecord", kGridTop + kRowHeight + 34, &PageCalibration::ButDelRecordClick);
    ButSave = add("Применить", "ButSave", kGridTop + kRowHeight + 102, &PageCalibration::ButSaveClick);
}

void PageCalibration::reloadGrid()
{
    // model_ is the KalibrModel made in createGrid, stored through its base type.
    static_cast<KalibrModel*>(model_)->reload();
}

void PageCalibration::SetButtonsEnabled(bool enabled)
{
    // Called on the main window's update tick with the core's answer for the calibration buttons.
    for (QPushButton* button : {ButAddRecord, ButDelRecord, ButSave})
        button->setEnabled(enabled);
}

void PageCalibration::ComboBoxObjectNameChange()
{
    // Also called by the main window when the equipment state page changes unit; it reads this
    // combo's current index, which is -1 while nothing is chosen.
    editor_->ComboBoxObjectNameChange(ComboBoxObjectName->currentIndex());
    EditAverageLen->setText(QString::fromStdString(editor_->AverageLenText()));
    ButResetFlyAverage->setEnabled(editor_->ResetEnabled());
    {
        // Blocked, so clearing and refilling the list does not fire ComboBoxSignalNameChange for
        // each intermediate index.
        const QSignalBlocker block(ComboBoxSignalName);
        ComboBoxSignalName->clear();
        for (const auto& name : editor_->SignalChoices())
            ComboBoxSignalName->addItem(QString::fromStdString(name));
        // The new unit starts with no signal chosen.
        ComboBoxSignalName->setCurrentIndex(-1);
    }
    reloadGrid();
}

void PageCalibration::ComboBoxSignalNameChange()
{
    editor_->ComboBoxSignalNameChange(ComboBoxSignalName->currentIndex());
    reloadGrid();
}

void PageCalibration::ButAddRecordClick()
{
    // A negative row means nothing was added; the table is reloaded either way.
    const int row = editor_->ButAddRecordClick();
    reloadGrid();
    if (row < 0)
        return;
    const QModelIndex cell = model_->index(row, 0);
    DBGridEhKalibr->setCurrentIndex(cell);
    // Puts the new row's hardware cell straight into edit mode.
    DBGridEhKalibr->edit(cell);
}

void PageCalibration::ButDelRecordClick()
{
    const QModelIndex current = DBGridEhKalibr->currentIndex();
    // Nothing happens without a current row.
    if (!current.isValid())
        return;
    editor_->ButDelRecordClick(current.row());
    reloadGrid();
}

void PageCalibration::ButSaveClick()
{
    editor_->ButSaveClick();
    reloadGrid();
}

void PageCalibration::ButResetFlyAverageClick()
{
    // The edit's text is passed as typed.
    editor_->ButResetFlyAverageClick(EditAverageLen->text().toStdString());
}

} // namespace orvex
