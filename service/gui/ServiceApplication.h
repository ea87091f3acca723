#pragma once
// The service's application object: title "Служба приема ORVEX"; failures that escape any
// event handler go to OnException (AppException) and the service runs on.

#include <QApplication>

#include <functional>
#include <string>

namespace orvex {

class ServiceApplication : public QApplication {
public:
    ServiceApplication(int& argc, char** argv);

    // Receives the escaped failure's message, or nullptr when it carried none.
    std::function<void(const std::string*)> OnException;

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace orvex
