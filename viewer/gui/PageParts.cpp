/*
 * Helpers shared by the chart and journal pages. They lay out a side panel beside a chart, fill
 * and read checkable name lists, give the locale's decimal mark and choose a CSV path. They also
 * run a CSV export on the query runner, with the file written whole through WriteWholeFile.
 */
#include "PageParts.h"

#include "WholeFile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex {

namespace {

constexpr int kPanelWidth = 300;

} // namespace

char LocaleDecimalMark()
{
    // Any decimal mark other than a comma gives '.'.
    return QLocale().decimalPoint() == QStringLiteral(",") ? ',' : '.';
}

QString CsvPath(const QString& path)
{
    // "sums" becomes "sums.csv"; "sums.txt" is left as it is.
    return QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".csv") : path;
}

void LayOutChartPage(QWidget* page, QFormLayout* form, const QString& listCaption, QListWidget* list,
                     QPushButton* showButton, QPushButton* exportButton, QWidget* chart)
{
    auto* controls = new QVBoxLayout;
    controls->addLayout(form);
    controls->addWidget(new QLabel(listCaption));
    controls->addWidget(list, 1);
    controls->addWidget(showButton);
    controls->addWidget(exportButton);
    auto* panel = new QWidget;
    panel->setLayout(controls);
    // The panel keeps kPanelWidth, and the chart, stretched with factor 1, takes the rest of the
    // width.
    panel->setFixedWidth(kPanelWidth);
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(panel);
    layout->addWidget(chart, 1);
}

void FillCheckList(QListWidget* list, const std::vector<std::string>& names,
                   const std::function<bool(const std::string&)>& checked)
{
    // Clearing first makes a refill replace the names rather than add to them.
    list->clear();
    for (const auto& name : names) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked(name) ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<std::string> CheckedNames(const QListWidget* list)
{
    std::vector<std::string> names;
    // Names come back in list order.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            names.push_back(list->item(i)->text().toStdString());
    return names;
}

QString AskCsvPath(QWidget* parent)
{
    QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Экспорт CSV"), QString(), QStringLiteral("CSV (*.csv)"));
    // An empty path (a cancelled dialog) is returned as is, so callers can test for it.
    return path.isEmpty() ? path : CsvPath(path);
}

void RunCsvExport(QueryRunner& runner, const QString& path, CsvWrite write,
                  std::function<void(bool ok, const QString& message)> done)
{
    // Converted once here, so the query lambda carries its own std::string.
    const std::string file = path.toStdString();
    runner.run(
        [file, write](Database& db, const std::atomic<bool>& cancelled, std::string& error) {
            return WriteWholeFile(
                file, [&](std::ostream& out, std::string& writeError) { return write(db, out, cancelled, writeError); },
                error, &cancelled);
        },
        [path, done](const QueryWorker::Outcome& outcome) {
            // A cancel counts as a failure even when the status came back Ok, and its message
            // takes the place of any error.
            const bool ok = outcome.Status == SqlStatus::Ok && !outcome.Cancelled;
            QString message = QStringLiteral("Сохранено: ") + path;
            if (outcome.Cancelled)
                message = QString::fromUtf8(kExportCancelled);
            else if (!ok)
                message = QString::fromStdString(outcome.Error.empty() ? "Файл не записан" : outcome.Error);
            done(ok, message);
        });
}

} // namespace orvex
