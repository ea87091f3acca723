#pragma once
// Page 5 of the main window: the last state record of a chosen unit, read from its state table
// on every refresh tick.

#include <QWidget>

class QComboBox;
class QTableWidget;

namespace orvex {

class ServiceMain;

class PageEquipmentState : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 200;

    explicit PageEquipmentState(ServiceMain& main, QWidget* parent = nullptr);

    // Step 4 of the refresh: only with a unit chosen and the work connection open.
    void UpdateEquipmentState();

    QComboBox* ComboBoxHardState = nullptr;
    QTableWidget* StringGridHardState = nullptr;

signals:
    // The choice changed; the main window binds it to the calibration page's handler.
    void ComboBoxHardStateChange();

private:
    void SetCell(int row, int column, const QString& text);

    ServiceMain& main_;
};

} // namespace orvex
