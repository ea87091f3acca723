#include "ServiceApplication.h"

#include <exception>

namespace orvex {

ServiceApplication::ServiceApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Служба приема ORVEX"));
    setApplicationDisplayName(QStringLiteral("Служба приема ORVEX"));
    // Hidden to the tray for most of its life; only "Закрыть" ends the program.
    setQuitOnLastWindowClosed(false);
}

bool ServiceApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        if (OnException)
            OnException(&message);
    } catch (...) {
        if (OnException)
            OnException(nullptr);
    }
    return false;
}

} // namespace orvex
