#pragma once
// Page 6 of the main window: the doser coefficients of the flotation panel, read from and
// written to the panel by the flotation poll thread on request.

#include <QWidget>

#include <memory>

class QPushButton;
class QTableWidget;

namespace orvex {

class DoserPanel;
class ServiceMain;

class PageDosers : public QWidget {
    Q_OBJECT
public:
    explicit PageDosers(ServiceMain& main, QWidget* parent = nullptr);
    ~PageDosers() override;

    // "Прочитать" / "Записать" follow the work connection (the refresh sets them).
    void SetButtonsEnabled(bool enabled);

    void But_KD_ReadClick();
    void But_KD_WriteClick();

    // 3 x 3: the first row and column are headings, the other four cells the coefficients.
    QTableWidget* StringGrid_KD = nullptr;
    QPushButton* But_KD_Read = nullptr;
    QPushButton* But_KD_Write = nullptr;

private:
    ServiceMain& main_;
    std::unique_ptr<DoserPanel> panel_;
};

} // namespace orvex
