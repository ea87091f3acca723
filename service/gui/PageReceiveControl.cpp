/*
 * Builds the first page from four parts, in an order that matters: createOptions connects the test
 * button made by createMySQLGroup. FormShow copies the stored settings into the fields through the
 * free FormShow function. ButMySQL_setClick gathers the fields and passes them to the free setter,
 * which writes the settings or reports an error. The passwordEdited_ flag, set by typing and
 * cleared by FormShow, decides whether a save or a test uses the typed password. FillStatusGrid
 * prepares the status grid once, and ShowStatusRows then fills its counters and the spool line on
 * each call.
 */
#include "PageReceiveControl.h"

#include "ReceiveControl.h"
#include "ServiceMain.h"
#include "Utils.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTableWidget>

namespace orvex {

namespace {

constexpr int kStatusColumns = 4;
constexpr int kStatusRows = 7;
// The first column is wider than 70 so that "ПУ ОМ №1" is not cut off.
constexpr int kStatusColumnWidths[kStatusColumns] = {90, 114, 114, 114};
const char* const kStatusHeadings[kStatusColumns] = {"Объект", "Поток приема", "Циклов опроса", "Ошибок обмена"};
// The captions, the object names and the ButStart slots all share the same index, 0 to 5.
const char* const kStartCaptions[6] = {"Старт/Стоп ПУФ",      "Старт/Стоп ПУ ОМ №1", "Старт/Стоп ПУ ОМ №2",
                                       "Старт/Стоп ПУ ОМ №3", "Старт/Стоп ПУ ГС",    "Старт/Стоп ПКН"};
const char* const kStartNames[6] = {"ButStart_PUF", "ButStart_PU1", "ButStart_PU2",
                                    "ButStart_PU3", "ButStart_PUG", "ButStart_PKN"};

constexpr int kMargin = 8;
constexpr int kRowHeight = 24;
constexpr int kGroupTop = 4;
constexpr int kGroupHeight = 116;
constexpr int kOptionsTop = 126;
constexpr int kGridTop = 158;
constexpr int kStartLeft = 448;
constexpr int kStartWidth = 170;
constexpr int kButtonHeight = 26;

// Masks the password with "$".
class DollarMaskStyle final : public QProxyStyle {
public:
    // The password character hint is answered with '$'. Every other hint goes to the base style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Only this one hint is overridden, so the edit still follows the proxy's base style
        // otherwise.
        if (hint == SH_LineEdit_PasswordCharacter)
            return '$';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLabel* AddLabel(QWidget* parent, const char* text, int left, int top)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // The extra 4 px roughly centres the label's text against the 24 px edits placed at the same
    // top.
    label->move(left, top + 4);
    label->adjustSize();
    return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, int left, int top, int width)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(left, top, width, kRowHeight);
    return edit;
}

} // namespace

PageReceiveControl::PageReceiveControl(ServiceMain& main, QWidget* parent) : QWidget(parent), main_(main)
{
    createMySQLGroup();
    createOptions();
    createStatusGrid();
    createStartButtons();
}

void PageReceiveControl::createMySQLGroup()
{
    auto* group = new QGroupBox(QStringLiteral("MySQL:"), this);
    group->setGeometry(kMargin, kGroupTop, 616, kGroupHeight);
    constexpr int labelLeft = 10;
    constexpr int editLeft = 140;
    constexpr int editWidth = 200;
    AddLabel(group, "Адрес сервера:", labelLeft, 20);
    EditMySQL_server_name = AddEdit(group, "EditMySQL_server_name", editLeft, 20, editWidth);
    AddLabel(group, "Имя пользователя:", labelLeft, 50);
    EditMySQL_login = AddEdit(group, "EditMySQL_login", editLeft, 50, editWidth);
    AddLabel(group, "Пароль:", labelLeft, 80);
    EditMySQL_password = AddEdit(group, "EditMySQL_password", editLeft, 80, editWidth);
    EditMySQL_password->setEchoMode(QLineEdit::Password);
    // setStyle does not take ownership, so parenting the style to the edit deletes it along with
    // the edit.
    auto* mask = new DollarMaskStyle;
    mask->setParent(EditMySQL_password);
    EditMySQL_password->setStyle(mask);
    // textEdited fires only for user edits, not for setText or clear. FormShow's clear therefore
    // does not set the flag.
    connect(EditMySQL_password, &QLineEdit::textEdited, this, [this] { passwordEdited_ = true; });

    constexpr int cleanLeft = 360;
    CheckBoxAutoClean = new QCheckBox(QStringLiteral("Автоматически удалять данные"), group);
    CheckBoxAutoClean->setObjectName(QStringLiteral("CheckBoxAutoClean"));
    CheckBoxAutoClean->move(cleanLeft, 22);
    CheckBoxAutoClean->adjustSize();
    QLabel* before = AddLabel(group, "которым более", cleanLeft + 20, 50);
    // Each widget on this line is placed 6 px after the right edge of the previous one, once
    // adjustSize has sized the label to its text.
    EditDatabaseSize = AddEdit(group, "EditDatabaseSize", before->geometry().right() + 6, 50, 60);
    AddLabel(group, "суток", EditDatabaseSize->geometry().right() + 6, 50);

    ButMySQL_test = new QPushButton(QStringLiteral("Протестировать"), group);
    ButMySQL_test->setObjectName(QStringLiteral("ButMySQL_test"));
    ButMySQL_test->setToolTip(QStringLiteral("Протестировать параметры соединения"));
    ButMySQL_test->setGeometry(cleanLeft, 79, 140, kButtonHeight);
}

void PageReceiveControl::createOptions()
{
    CheckBoxAutoHide = new QCheckBox(QStringLiteral("Запуск в скрытом окне"), this);
    CheckBoxAutoHide->setObjectName(QStringLiteral("CheckBoxAutoHide"));
    CheckBoxAutoHide->move(kMargin + 2, kOptionsTop + 4);
    CheckBoxAutoHide->adjustSize();
    CheckBoxAutoStart = new QCheckBox(QStringLiteral("Автозапуск контроля аппаратуры"), this);
    CheckBoxAutoStart->setObjectName(QStringLiteral("CheckBoxAutoStart"));
    CheckBoxAutoStart->move(CheckBoxAutoHide->geometry().right() + 24, kOptionsTop + 4);
    CheckBoxAutoStart->adjustSize();

    ButMySQL_set = new QPushButton(QStringLiteral("Принять изменения"), this);
    ButMySQL_set->setObjectName(QStringLiteral("ButMySQL_set"));
    ButMySQL_set->setToolTip(QStringLiteral("Установить новые настройки MySQL соединения"));
    ButMySQL_set->setGeometry(kStartLeft, kOptionsTop, kStartWidth, kButtonHeight);
    // ButMySQL_test is created in createMySQLGroup, which the constructor calls before this
    // function.
    connect(ButMySQL_test, &QPushButton::clicked, this, &PageReceiveControl::ButMySQL_testClick);
    connect(ButMySQL_set, &QPushButton::clicked, this, &PageReceiveControl::ButMySQL_setClick);
}

void PageReceiveControl::createStatusGrid()
{
    StringGridMainStatus = new QTableWidget(kStatusRows, kStatusColumns, this);
    StringGridMainStatus->setObjectName(QStringLiteral("StringGridMainStatus"));
    StringGridMainStatus->horizontalHeader()->hide();
    StringGridMainStatus->verticalHeader()->hide();
    StringGridMainStatus->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridMainStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGridMainStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid is 2 + 90 + 3 × 114 = 434 px wide.
    int width = 2;
    for (int c = 0; c < kStatusColumns; ++c)
        width += kStatusColumnWidths[c];
    // 7 rows × 28 + 2 = 198 px, so every row fits without a scroll bar.
    StringGridMainStatus->setGeometry(kMargin, kGridTop, width, kStatusRows * kStatusRowHeight + 2);
    LabelSpool = new QLabel(this);
    LabelSpool->setObjectName(QStringLiteral("LabelSpool"));
    // The label sits 8 px under the grid: 158 + 196 + 8 = 362.
    LabelSpool->setGeometry(kMargin, kGridTop + kStatusRows * kStatusRowHeight + 8, width, kRowHeight);
}

void PageReceiveControl::createStartButtons()
{
    for (int unit = 0; unit < static_cast<int>(ButStart.size()); ++unit) {
        auto* button = new QPushButton(QString::fromUtf8(kStartCaptions[unit]), this);
        button->setObjectName(QString::fromUtf8(kStartNames[unit]));
        // beside the unit's row of the status grid
        const int top = kGridTop + 1 + (unit + 1) * kStatusRowHeight + (kStatusRowHeight - kButtonHeight) / 2;
        button->setGeometry(kStartLeft, top, kStartWidth, kButtonHeight);
        // The unit is captured by value, so each button toggles its own index.
        connect(button, &QPushButton::clicked, this, [this, unit] { main_.ToggleUnit(unit); });
        ButStart[unit] = button;
    }
}

void PageReceiveControl::FormShow()
{
    const ReceiveFields fields = orvex::FormShow(main_.Core.Settings());
    EditMySQL_server_name->setText(QString::fromStdString(fields.HostName));
    EditMySQL_login->setText(QString::fromStdString(fields.Login));
    // never shown; an untouched field keeps the stored password
    EditMySQL_password->clear();
    // Together with the cleared field, this means a save without typing keeps the stored password.
    passwordEdited_ = false;
    CheckBoxAutoStart->setChecked(fields.AutoStart);
    CheckBoxAutoHide->setChecked(fields.AutoHide);
    CheckBoxAutoClean->setChecked(fields.AutoClean);
    EditDatabaseSize->setText(QString::fromStdString(fields.DatabaseSize));
}

void PageReceiveControl::ButMySQL_setClick()
{
    ReceiveFields fields;
    fields.HostName = EditMySQL_server_name->text().toStdString();
    fields.Login = EditMySQL_login->text().toStdString();
    fields.Password = EditMySQL_password->text().toStdString();
    // The setter gets the flag as well as the text, because an empty password field can mean
    // either untouched or typed empty.
    fields.PasswordEdited = passwordEdited_;
    fields.AutoStart = CheckBoxAutoStart->isChecked();
    fields.AutoHide = CheckBoxAutoHide->isChecked();
    fields.AutoClean = CheckBoxAutoClean->isChecked();
    fields.DatabaseSize = EditDatabaseSize->text().toStdString();
    std::string error;
    const bool ok = orvex::ButMySQL_setClick(fields, main_.Core.MutableSettings(), error);
    // The field shows whatever DatabaseSize the call left in fields, whether or not it succeeded.
    EditDatabaseSize->setText(QString::fromStdString(fields.DatabaseSize));
    if (!ok)
        main_.Core.AppException(&error);
}

void PageReceiveControl::ButMySQL_testClick()
{
    // An untouched field is cleared, so the test falls back to the stored password instead of
    // testing an empty one.
    const std::string password =
        passwordEdited_ ? EditMySQL_password->text().toStdString() : main_.Core.Settings().Password;
    main_.Core.ButMySQL_testClick(EditMySQL_server_name->text().toStdString(), EditMySQL_login->text().toStdString(),
                                  password);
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
    // Column widths are set here and not in createStatusGrid, so each call to this function
    // reapplies them.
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
    // Stops at the first empty name or at row 6, whichever comes first, because the grid has rows
    // 1–6 for names.
    for (size_t i = 0; i < names.size() && !names[i].empty() && static_cast<int>(i) + 1 < kStatusRows; ++i) {
        SetCell(static_cast<int>(i) + 1, 0, QString::fromStdString(names[i]));
        StringGridMainStatus->item(static_cast<int>(i) + 1, 0)->setBackground(fixed);
    }
}

void PageReceiveControl::ShowStatusRows(const ServiceStatus& status)
{
    // Status row r is written to grid row r + 1. Row 0 holds the headings.
    for (size_t r = 0; r < status.Rows.size(); ++r) {
        const UnitStatusRow& row = status.Rows[r];
        const int gridRow = static_cast<int>(r) + 1;
        SetCell(gridRow, 1, QString::fromStdString(row.State));
        SetCell(gridRow, 2, QString::number(row.CycleCounter));
        SetCell(gridRow, 3, QString::number(row.ErrorCount));
    }
    // The refusal text is added on a new line only when it is not empty.
    const std::string refusal = RefusalText(main_.Core.Work().Refusal(), main_.Core.Work().QuarantinedCount(),
                                            main_.Core.Work().RefusalDroppedCount());
    LabelSpool->setText(QString::fromStdString(SpoolLineText(main_.Core.Work().StatementSpool()) + "   " +
                                               WorkServerText(main_.Core.Work().WorkServer()) +
                                               (refusal.empty() ? "" : "\n" + refusal)));
}

} // namespace orvex
