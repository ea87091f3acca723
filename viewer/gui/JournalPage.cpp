/*
 * Shows the control journal one page at a time in a table, with filter fields above and paging
 * buttons below. A JournalPager holds the filter and the current page. find replaces the pager
 * with one built from the fields, and older and newer move it. readPage runs the pager's ReadPage
 * on the query runner and shows the rows when the result comes back. A double click turns a row's
 * moment into trendWanted, and the export writes every row of the pager's filter through
 * RunCsvExport.
 */
#include "JournalPage.h"

#include "DateTime.h"
#include "PageParts.h"
#include "ViewerTime.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvex {

namespace {

// The order of the table's columns; it must match the header labels and the fields array in
// showPage, and ColumnCount sizes both.
enum Column { MomentColumn, NppColumn, SectionColumn, ObjectColumn, KindColumn, TextColumn, ColumnCount };

QDateTimeEdit* MomentEdit(const QDateTime& value)
{
    auto* edit = new QDateTimeEdit(value);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
    edit->setCalendarPopup(true);
    return edit;
}

QString ShownMoment(const std::string& stored)
{
    // The stored "yyyy-MM-dd HH:mm:ss" is shown as "dd.MM.yyyy hh:mm:ss"; a text that does not
    // parse is shown as stored.
    const QDateTime moment =
        QDateTime::fromString(QString::fromStdString(stored), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return moment.isValid() ? moment.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : QString::fromStdString(stored);
}

} // namespace

JournalPage::JournalPage(QueryRunner& runner, QWidget* parent)
    : QWidget(parent),
      runner_(runner),
      pager_(std::make_shared<JournalPager>())
{
    createControls();
    // The first page is read as soon as the page is built, with the default fields: no time bound,
    // any section and empty texts.
    find();
}

void JournalPage::createControls()
{
    const QDateTime now = WholeMinute(QDateTime::currentDateTime());
    useFrom_ = new QCheckBox(QStringLiteral("с"));
    // The time edits start a day apart and end now, but their check boxes start clear, so they
    // bound nothing until checked.
    from_ = MomentEdit(now.addDays(-1));
    useTo_ = new QCheckBox(QStringLiteral("по"));
    to_ = MomentEdit(now);
    section_ = new QSpinBox;
    section_->setRange(kAnySection, 99);
    // The special text shows in place of the minimum, kAnySection, which filterOfFields turns into
    // no section filter.
    section_->setSpecialValueText(QStringLiteral("любая"));
    section_->setValue(kAnySection);
    object_ = new QLineEdit;
    kind_ = new QLineEdit;
    text_ = new QLineEdit;
    find_ = new QPushButton(QStringLiteral("Найти"));
    newer_ = new QPushButton(QStringLiteral("< Новее"));
    older_ = new QPushButton(QStringLiteral("Старее >"));
    export_ = new QPushButton(QStringLiteral("Экспорт CSV..."));
    page_ = new QLabel;
    table_ = new QTableWidget(0, ColumnCount);
    table_->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("№"), QStringLiteral("Секция"),
                                       QStringLiteral("Объект"), QStringLiteral("Вид"), QStringLiteral("Сообщение")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto* filters = new QGridLayout;
    filters->addWidget(useFrom_, 0, 0);
    filters->addWidget(from_, 0, 1);
    filters->addWidget(useTo_, 0, 2);
    filters->addWidget(to_, 0, 3);
    filters->addWidget(new QLabel(QStringLiteral("Секция")), 0, 4);
    filters->addWidget(section_, 0, 5);
    filters->addWidget(new QLabel(QStringLiteral("Объект")), 1, 0);
    filters->addWidget(object_, 1, 1);
    filters->addWidget(new QLabel(QStringLiteral("Вид")), 1, 2);
    filters->addWidget(kind_, 1, 3);
    filters->addWidget(new QLabel(QStringLiteral("Текст")), 1, 4);
    filters->addWidget(text_, 1, 5);
    filters->addWidget(find_, 1, 6);
    auto* paging = new QHBoxLayout;
    paging->addWidget(newer_);
    paging->addWidget(page_);
    paging->addWidget(older_);
    paging->addStretch(1);
    paging->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(table_, 1);
    layout->addLayout(paging);

    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row) { openRow(row); });
    connect(find_, &QPushButton::clicked, this, [this] { find(); });
    // Enter in the text field searches, as the button does.
    connect(text_, &QLineEdit::returnPressed, this, [this] { find(); });
    connect(older_, &QPushButton::clicked, this, [this] { older(); });
    connect(newer_, &QPushButton::clicked, this, [this] { newer(); });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (const QString path = AskCsvPath(this); !path.isEmpty())
            exportCsv(path);
    });
}

JournalFilter JournalPage::filterOfFields() const
{
    JournalFilter filter;
    // An unchecked bound leaves the filter open on that side.
    if (useFrom_->isChecked())
        filter.From = FromQDateTime(from_->dateTime());
    if (useTo_->isChecked())
        filter.To = FromQDateTime(to_->dateTime().addSecs(59)); // the minute shown counts whole
    if (section_->value() != kAnySection)
        filter.Section = section_->value();
    // Object and kind are trimmed; the text is kept as typed, spaces included.
    filter.Object = object_->text().trimmed().toStdString();
    filter.Kind = kind_->text().trimmed().toStdString();
    filter.Text = text_->text().toStdString();
    return filter;
}

void JournalPage::find()
{
    // A new pager starts at the newest page of the new filter; readPage uses this pointer to tell
    // its result apart from earlier reads.
    pager_ = std::make_shared<JournalPager>(filterOfFields());
    readPage();
}

void JournalPage::older()
{
    // Ignored while a query runs; a page is read only when the pager agrees to move.
    if (!runner_.busy() && pager_->Older())
        readPage();
}

void JournalPage::newer()
{
    if (!runner_.busy() && pager_->Newer())
        readPage();
}

void JournalPage::readPage()
{
    // The copy keeps this pager alive for the query even if find replaces pager_ in the meantime.
    auto pager = pager_;
    // Paging is off while the page is read, so no second move can start; the result turns it back
    // on from the pager.
    newer_->setEnabled(false);
    older_->setEnabled(false);
    runner_.run(
        [pager](Database& db, const std::atomic<bool>&, std::string& error) { return pager->ReadPage(db, error); },
        [this, pager](const QueryWorker::Outcome& outcome) {
            // The outdated result is dropped without showing its rows and without touching the
            // buttons.
            if (pager != pager_) {
                emit pageShown(false); // "Найти" started another filter meanwhile
                return;
            }
            const bool ok = outcome.Status == SqlStatus::Ok;
            if (ok)
                showPage();
            // The buttons follow the pager after a failure too.
            newer_->setEnabled(pager_->HasNewer());
            older_->setEnabled(pager_->HasOlder());
            emit pageShown(ok);
        });
}

void JournalPage::showPage()
{
    const auto& rows = pager_->Rows();
    // Setting the row count first lets setItem write into existing rows; the items of the previous
    // page are replaced.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const JournalRow& r = rows[static_cast<size_t>(i)];
        const QString fields[ColumnCount] = {ShownMoment(r.Moment),          QString::number(r.Npp),
                                             QString::number(r.Section),     QString::fromStdString(r.Object),
                                             QString::fromStdString(r.Kind), QString::fromStdString(r.Text)};
        for (int c = 0; c < ColumnCount; ++c)
            table_->setItem(i, c, new QTableWidgetItem(fields[c]));
    }
    table_->resizeColumnsToContents();
    // PageIndex counts from 0, while the label counts from 1.
    page_->setText(QStringLiteral("Страница %1").arg(pager_->PageIndex() + 1));
    newer_->setEnabled(pager_->HasNewer());
    older_->setEnabled(pager_->HasOlder());
}

void JournalPage::openRow(int row)
{
    const auto& rows = pager_->Rows();
    TDateTime moment = 0;
    // A row outside the page, or one whose moment does not parse, emits nothing.
    if (row >= 0 && static_cast<size_t>(row) < rows.size() &&
        ParseSqlDateTime(rows[static_cast<size_t>(row)].Moment, moment))
        emit trendWanted(moment);
}

void JournalPage::exportCsv(const QString& path)
{
    // The export uses the filter of the last search, not fields edited since, and copies it so the
    // query has its own.
    const JournalFilter filter = pager_->Filter();
    RunCsvExport(
        runner_, path,
        [filter](Database& db, std::ostream& out, const std::atomic<bool>& cancelled, std::string& error) {
            // cancelled is passed on so the export itself can see a cancel.
            return ExportJournalCsv(db, filter, out, error, &cancelled);
        },
        [this](bool ok, const QString& message) { emit exported(ok, message); });
}

} // namespace orvex
