#pragma once
// Page 1 of the main window: database settings, start options, the Start/Stop buttons and the
// status grid of the six plant units.

#include <QWidget>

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
    // Thread state, cycle and error counts of every unit into rows 1..6.
    void ShowStatusRows(const ServiceStatus& status);

    // 4 columns, 7 rows; row r + 1 belongs to object index r.
    QTableWidget* StringGridMainStatus = nullptr;

private:
    void SetCell(int row, int column, const QString& text);

    ServiceMain& main_;
};

} // namespace orvex
