#include "ControlApplication.h"

#include <exception>

namespace orvex {

ControlApplication::ControlApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Контроль службы приема"));
    // The window stays hidden for most of its life; only "Закрыть" ends the program.
    setQuitOnLastWindowClosed(false);
}

bool ControlApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (OnUnexpectedError)
            OnUnexpectedError(error.what());
    } catch (...) {
        if (OnUnexpectedError)
            OnUnexpectedError("unknown error");
    }
    return false;
}

} // namespace orvex
