#pragma once
// The control program's application object: failures that escape any handler are logged as
// "!!!  Ошибка: " and the program goes on.

#include <QApplication>

#include <functional>
#include <string>

namespace orvex {

class ControlApplication : public QApplication {
public:
    ControlApplication(int& argc, char** argv);

    // Where escaping failures are reported (the watchdog's guard log).
    std::function<void(const std::string&)> OnUnexpectedError;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace orvex
