#pragma once
// The service's SYS_LOG day file beside the programs: its lines of a day (errors only, or all),
// and a line opened (double click, or pasted) shows the trend at its moment.

#include "SysLogLines.h"

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace orvex {

class SysLogPage : public QWidget {
    Q_OBJECT
public:
    explicit SysLogPage(QWidget* parent = nullptr);

    // The folder of the programs whose SYS_LOG is read (with its "/"); the viewer's own by default.
    void setFolder(const std::string& folder);
    // Lists the lines of the day chosen.
    void showDay();
    // As a double click on a row: trendWanted with its moment.
    void openRow(int row);
    // A line pasted into the field: trendWanted with its moment, or a message that it is none.
    void openPasted();

    QDateEdit* dayEdit() const { return day_; }
    QCheckBox* alarmsOnly() const { return alarmsOnly_; }
    QTableWidget* table() const { return table_; }
    QLineEdit* pasteEdit() const { return paste_; }
    QLabel* stateLabel() const { return state_; }

signals:
    void trendWanted(TDateTime moment);

private:
    std::string folder_;
    std::vector<SysLogLine> shown_; // the rows of the table, in its order
    QDateEdit* day_ = nullptr;
    QCheckBox* alarmsOnly_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLineEdit* paste_ = nullptr;
    QLabel* state_ = nullptr;
};

} // namespace orvex
