// Screenshots of the service's main window and its alarm windows, for a look by eye: run by
// scripts/service-screens under Xvfb (with a tray host), or offscreen. Writes PNG files into the
// folder given as the first argument.

#include "AlarmWindows.h"
#include "Main.h"
#include "ProgramPaths.h"
#include "RecordingUnit.h"
#include "ScreenSaver.h"
#include "ServiceApplication.h"
#include "ServiceMain.h"
#include "Showerr.h"

#include <QDir>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace orvex;

int main(int argc, char** argv)
{
    // The application object is made before the argument check, so the program returns after it
    // exists even when the usage text is printed.
    ServiceApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: service_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // The service's program files go into a "program" subfolder of the output folder.
    const std::string folder = out.toStdString() + "/program/";
    QDir().mkpath(QString::fromStdString(folder));

    test::UnitJournal journal;
    ServiceMain main(DefaultClock(), "orvex_none", folder);
    TFormMain form(main);
    // A PID-based endpoint name keeps this run from colliding with a service already serving the
    // usual name.
    form.LinkEndpointName = "orvex-screens-" + std::to_string(::getpid());
    // Each unit index gets a RecordingUnit named from kUnitNames, and all of them log into the one
    // journal. No real controller is built.
    form.UnitFactory = [&journal](int index, const std::string& ini, ServiceCore&) -> std::unique_ptr<UnitController> {
        return std::make_unique<test::RecordingUnit>(test::kUnitNames[index], ini, journal);
    };
    form.FormCreate();
    TShowErrorForm shared;
    AlarmWindows alarms(&shared);
    // With AlarmWindows set on the core, the alarm events below open the shared navy window and,
    // for EK_OWN_WINDOW, a red window of its own.
    main.Core.Alarms = &alarms;
    main.Core.SetAppRunning(true);
    // One unit is switched on and given a counter, so the main window has a running unit and a
    // number to show.
    main.ToggleUnit(UNIT_PUO1);
    main.Unit(UNIT_PUO1)->CycleCounter = 1234;
    form.show();

    // The screen-saver state is read before the windows draw, so the printout can compare it with
    // the result of EndScreenSaver afterwards.
    const bool saverBefore = ScreenSaverEnabled();
    PutEventTo(main.Core.Events(), "Нет связи с пультом флотации: проверьте кабель и питание пульта", EK_ALARM);
    PutEventTo(main.Core.Events(), "Аварийный останов отсадочной машины №2", EK_ALARM | EK_RED | EK_OWN_WINDOW);
    int status = 0;
    // Two delays of 1.5 s each: the first lets the windows settle before one update and one log
    // tick run, and the second lets those results paint before anything is grabbed.
    QTimer::singleShot(1500, [&] {
        form.TimerUpdateTimer();
        main.Core.TimerGetLogTimer();
        QTimer::singleShot(1500, [&] {
            // The red window is grabbed only if an own window exists. Any failed save or a missing
            // window gives exit status 1.
            const bool saved = form.grab().save(out + "/main-window.png") &&
                               shared.grab().save(out + "/alarm-navy.png") && !alarms.OwnWindows().empty() &&
                               alarms.OwnWindows().front()->grab().save(out + "/alarm-red.png");
            // The whole-screen grab is extra: its result does not affect the status.
            if (QScreen* screen = QGuiApplication::primaryScreen())
                screen->grabWindow(0).save(out + "/screen.png");
            std::printf("main window %dx%d, alarm %dx%d, tray failed %d, screen saver on before %d, after %d\n",
                        form.width(), form.height(), shared.width(), shared.height(), main.TrayFailed ? 1 : 0,
                        saverBefore ? 1 : 0, EndScreenSaver() ? 1 : 0);
            status = saved ? 0 : 1;
            // The core's pointer to the local AlarmWindows is cleared, and the core is told it is
            // closing, before the event loop is left.
            main.Core.Alarms = nullptr;
            main.Core.SetClosing(true);
            QCoreApplication::exit(status);
        });
    });
    app.exec();
    // The program folder is set back to empty after the event loop ends.
    SetProgramFolder("");
    return status;
}
