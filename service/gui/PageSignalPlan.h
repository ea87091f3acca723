#pragma once
// Page 4 of the main window: the flotation signal table `signal`, edited in place; every stored
// row goes to the database at once.

#include <QWidget>

#include <memory>

class QAbstractTableModel;
class QTableView;

namespace orvex {

class ServiceMain;
class SignalTableEditor;

class PageSignalPlan : public QWidget {
    Q_OBJECT
public:
    explicit PageSignalPlan(ServiceMain& main, QWidget* parent = nullptr);
    ~PageSignalPlan() override;

    // (Re)reads the table; also the service core's hook at each connection.
    bool OpenSignalTable();

    SignalTableEditor& ClientDataSetSignal() { return *editor_; }
    QAbstractTableModel* Model() { return model_; }

    // The grid; its first column stays in view (a second view beside it shows only that column).
    QTableView* DBGridEhSigEdit = nullptr;
    QTableView* FrozenNames = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ServiceMain& main_;
    std::unique_ptr<SignalTableEditor> editor_;
    QAbstractTableModel* model_ = nullptr;
    bool refreshAttached_ = false;
};

} // namespace orvex
