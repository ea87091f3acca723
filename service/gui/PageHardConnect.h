#pragma once
// Page 2 of the main window: serial port and speed of each plant unit.

#include <QWidget>

namespace orvex {

class ServiceMain;

class PageHardConnect : public QWidget {
    Q_OBJECT
public:
    explicit PageHardConnect(ServiceMain& main, QWidget* parent = nullptr);

private:
    ServiceMain& main_;
};

} // namespace orvex
