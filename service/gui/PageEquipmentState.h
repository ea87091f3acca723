#pragma once
// Page 5 of the main window: the last state record of a chosen unit.

#include <QWidget>

namespace orvex {

class ServiceMain;

class PageEquipmentState : public QWidget {
    Q_OBJECT
public:
    explicit PageEquipmentState(ServiceMain& main, QWidget* parent = nullptr);

private:
    ServiceMain& main_;
};

} // namespace orvex
