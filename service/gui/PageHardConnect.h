#pragma once
// Page 2 of the main window: serial port and speed per plant unit, taken into the controllers
// by "Принять изменения" (they use them from their next start).

#include <QWidget>

#include <memory>

class QAbstractTableModel;
class QPushButton;
class QTableView;

namespace orvex {

class HardConnectTable;
class ServiceMain;

class PageHardConnect : public QWidget {
    Q_OBJECT
public:
    explicit PageHardConnect(ServiceMain& main, QWidget* parent = nullptr);
    ~PageHardConnect() override;

    // One row per unit from its controller (once, after the controllers exist).
    void FillHardConnect();
    void ButApplyHardConnectClick();

    HardConnectTable& ClientDataSetHardConnect() { return *table_; }

    QTableView* DBGridEhHardConnect = nullptr;
    QPushButton* ButApplyHardConnect = nullptr;

private:
    ServiceMain& main_;
    std::unique_ptr<HardConnectTable> table_;
    QAbstractTableModel* model_ = nullptr;
};

} // namespace orvex
