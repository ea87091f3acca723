#pragma once
// What the viewer's pages share: the side panel beside a chart, lists of checkable column
// names, and CSV files written on the query thread.

#include "QueryRunner.h"

#include <QString>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class QFormLayout;
class QListWidget;
class QPushButton;
class QWidget;

namespace orvex {

// Lays page out: a fixed-width panel (form, caption, the list, the two buttons) left of chart.
void LayOutChartPage(QWidget* page, QFormLayout* form, const QString& listCaption, QListWidget* list,
                     QPushButton* showButton, QPushButton* exportButton, QWidget* chart);

// Fills list with checkable names; checked(name) gives the first state.
void FillCheckList(QListWidget* list, const std::vector<std::string>& names,
                   const std::function<bool(const std::string&)>& checked);
std::vector<std::string> CheckedNames(const QListWidget* list);

// The decimal mark of the viewer's locale for numbers on axes and in read-outs.
char LocaleDecimalMark();

// path with ".csv" added when it has no suffix.
QString CsvPath(const QString& path);

// The file dialog for an export (".csv" added when no suffix is typed); empty when the
// operator cancels it.
QString AskCsvPath(QWidget* parent);

// Writes a CSV on the query thread, whole or not at all (WriteWholeFile): write gets the open
// file; done gets the result on the GUI thread ("Сохранено: path", the cancel or the error).
using CsvWrite =
    std::function<SqlStatus(Database& db, std::ostream& out, const std::atomic<bool>& cancelled, std::string& error)>;
void RunCsvExport(QueryRunner& runner, const QString& path, CsvWrite write,
                  std::function<void(bool ok, const QString& message)> done);

} // namespace orvex
