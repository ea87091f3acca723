#pragma once
// Page 1 of the main window: database settings, start options, the Start/Stop buttons and the
// status grid of the six plant units.

#include <QWidget>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orvex {

class ServiceMain;
struct ServiceStatus;

class PageReceiveControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStatusRowHeight = 28;

    explicit PageReceiveControl(ServiceMain& main, QWidget* parent = nullptr);

    // Headings, column widths and the units' short names in column 0 (once, at start).
    void FillStatusGrid();
    // Thread state, cycle and error counts of every unit into rows 1..6, and the spool's depth.
    void ShowStatusRows(const ServiceStatus& status);

    // Fields from the settings, each time the window is shown; unaccepted edits are dropped.
    void FormShow();
    // "Принять изменения": the fields into the settings.
    void ButMySQL_setClick();
    // "Протестировать".
    void ButMySQL_testClick();

    QLineEdit* EditMySQL_server_name = nullptr;
    QLineEdit* EditMySQL_login = nullptr;
    QLineEdit* EditMySQL_password = nullptr;
    QCheckBox* CheckBoxAutoClean = nullptr;
    QLineEdit* EditDatabaseSize = nullptr;
    QCheckBox* CheckBoxAutoHide = nullptr;
    QCheckBox* CheckBoxAutoStart = nullptr;
    QPushButton* ButMySQL_test = nullptr;
    QPushButton* ButMySQL_set = nullptr;
    // ButStart_PUF, ButStart_PU1 ... ButStart_PKN by object index.
    std::array<QPushButton*, 6> ButStart{};

    // 4 columns, 7 rows; row r + 1 belongs to object index r.
    QTableWidget* StringGridMainStatus = nullptr;
    // Records in the spool and the oldest one's moment.
    QLabel* LabelSpool = nullptr;

private:
    void createMySQLGroup();
    void createOptions();
    void createStatusGrid();
    void createStartButtons();
    void SetCell(int row, int column, const QString& text);

    ServiceMain& main_;
    bool passwordEdited_ = false;
};

} // namespace orvex
