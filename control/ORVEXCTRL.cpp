// The control program: keeps the receive service running beside it.

#include "ControlApplication.h"
#include "Ctrl_main.h"
#include "GuardLog.h"
#include "ProgramPaths.h"
#include "ServiceLink.h"
#include "ServiceProcesses.h"
#include "ServiceWatchdog.h"
#include "ShutdownWatch.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace orvex;
    ControlApplication app(argc, argv);

    const Clock& clock = DefaultClock();
    SystemServiceProcesses processes;
    SocketServiceLink link;
    DayGuardLog guardLog(clock);
    ServiceWatchdog watchdog(ProgramFolder() + "ORVEX_Service", clock, processes, link, guardLog);
    app.OnUnexpectedError = [&watchdog](const std::string& message) { watchdog.LogUnexpectedError(message); };

    TFormControl form(watchdog, clock, ProgramFolder() + "ORVEXCTRL.prom");
    ShutdownWatch shutdown;
    QObject::connect(&shutdown, &ShutdownWatch::shutdownRequested, &form, &TFormControl::SystemShutdown);
    // Created hidden: the program lives in the tray; the first check comes 5 s after start.
    form.showMinimized();
    form.hide();
    return app.exec();
}
