#pragma once
// Page 3 of the main window: the calibration editor.

#include <QWidget>

namespace orvex {

class ServiceMain;

class PageCalibration : public QWidget {
    Q_OBJECT
public:
    explicit PageCalibration(ServiceMain& main, QWidget* parent = nullptr);

private:
    ServiceMain& main_;
};

} // namespace orvex
