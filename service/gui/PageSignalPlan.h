#pragma once
// Page 4 of the main window: the flotation panel's signal set editor.

#include <QWidget>

namespace orvex {

class ServiceMain;

class PageSignalPlan : public QWidget {
    Q_OBJECT
public:
    explicit PageSignalPlan(ServiceMain& main, QWidget* parent = nullptr);

private:
    ServiceMain& main_;
};

} // namespace orvex
