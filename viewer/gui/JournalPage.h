#pragma once
// The journal (control_log), newest first, filtered by time, section, object, kind and text,
// a page at a time.

#include "Clock.h"
#include "JournalQuery.h"
#include "QueryRunner.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace orvex {

class JournalPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnySection = -1;

    JournalPage(QueryRunner& runner, QWidget* parent = nullptr);

    // Reads the newest page of the filter in the fields.
    void find();
    // As a double click on a row of the page shown: trendWanted with its moment.
    void openRow(int row);
    void older();
    void newer();
    // Writes every row of the current filter to path (on the query thread).
    void exportCsv(const QString& path);

    QTableWidget* table() const { return table_; }
    QLineEdit* textEdit() const { return text_; }
    QLineEdit* objectEdit() const { return object_; }
    QLineEdit* kindEdit() const { return kind_; }
    QSpinBox* sectionBox() const { return section_; }
    QCheckBox* fromCheck() const { return useFrom_; }
    QDateTimeEdit* fromEdit() const { return from_; }
    QPushButton* olderButton() const { return older_; }
    QPushButton* newerButton() const { return newer_; }

signals:
    void pageShown(bool ok);
    // A row was opened (double click): its moment, to be shown on the trend.
    void trendWanted(TDateTime moment);
    void exported(bool ok, const QString& message);

private:
    void createControls();
    JournalFilter filterOfFields() const;
    void readPage();
    void showPage();

    QueryRunner& runner_;
    QCheckBox* useFrom_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QCheckBox* useTo_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QSpinBox* section_ = nullptr;
    QLineEdit* object_ = nullptr;
    QLineEdit* kind_ = nullptr;
    QLineEdit* text_ = nullptr;
    QPushButton* find_ = nullptr;
    QPushButton* newer_ = nullptr;
    QPushButton* older_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* page_ = nullptr;
    QTableWidget* table_ = nullptr;
    // Read and written on the query thread only while a page is being read.
    std::shared_ptr<JournalPager> pager_;
};

} // namespace orvex
