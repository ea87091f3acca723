#pragma once
// Page 6 of the main window: the doser coefficients of the flotation panel.

#include <QWidget>

namespace orvex {

class ServiceMain;

class PageDosers : public QWidget {
    Q_OBJECT
public:
    explicit PageDosers(ServiceMain& main, QWidget* parent = nullptr);

private:
    ServiceMain& main_;
};

} // namespace orvex
