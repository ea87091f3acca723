#include "PageParts.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>

namespace orvex {

namespace {

constexpr int kPanelWidth = 260;

} // namespace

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
    panel->setFixedWidth(kPanelWidth);
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(panel);
    layout->addWidget(chart, 1);
}

void FillCheckList(QListWidget* list, const std::vector<std::string>& names,
                   const std::function<bool(const std::string&)>& checked)
{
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
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            names.push_back(list->item(i)->text().toStdString());
    return names;
}

QString AskCsvPath(QWidget* parent)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Экспорт CSV"), QString(), QStringLiteral("CSV (*.csv)"));
}

void RunCsvExport(QueryRunner& runner, const QString& path, CsvWrite write,
                  std::function<void(bool ok, const QString& message)> done)
{
    const std::string file = path.toStdString();
    runner.run([file, write](Database& db, const std::atomic<bool>& cancelled, std::string& error) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "Не удалось создать файл " + file;
            return SqlStatus::Failed;
        }
        return write(db, out, cancelled, error);
    }, [path, done](const QueryWorker::Outcome& outcome) {
        const bool ok = outcome.Status == SqlStatus::Ok && !outcome.Cancelled;
        done(ok, ok ? QStringLiteral("Сохранено: ") + path : QString::fromStdString(outcome.Error));
    });
}

} // namespace orvex
