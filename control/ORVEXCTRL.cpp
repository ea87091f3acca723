// The control program: keeps the receive service running beside it.

#include "ControlApplication.h"
#include "Ctrl_main.h"
#include "GuardLog.h"
#include "ProgramPaths.h"
#include "ServiceLink.h"
#include "ServiceProcesses.h"
#include "ServiceWatchdog.h"
#include "ShutdownWatch.h"
#include "SystemdNotify.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace orvex;
    // Before any thread runs: it changes the environment the service inherits.
    SystemdNotify systemd = SystemdNotify::TakeFromEnvironment();
    ControlApplication app(argc, argv);

    const Clock& clock = DefaultClock();
    const std::string servicePath = ProgramFolder() + "ORVEX_Service";
    SystemServiceProcesses processes;
    SocketServiceLink link(servicePath);
    DayGuardLog guardLog(clock);
    ServiceWatchdog watchdog(servicePath, clock, processes, link, guardLog, std::move(systemd));
    app.OnUnexpectedError = [&watchdog](const std::string& message) { watchdog.LogUnexpectedError(message); };

    TFormControl form(watchdog, clock, ProgramFolder() + "ORVEXCTRL.prom");
    ShutdownWatch shutdown;
    QObject::connect(&shutdown, &ShutdownWatch::shutdownRequested, &form, &TFormControl::SystemShutdown);
    // Created hidden: the program lives in the tray; the first check comes 5 s after start.
    form.showMinimized();
    form.hide();
    watchdog.AnnounceReady();
    return app.exec();
}
