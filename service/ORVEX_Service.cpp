// The receive service: one instance per user, the main window, the shared alarm window and the
// message loop.

#include "AlarmWindows.h"
#include "GuiNotifier.h"
#include "Main.h"
#include "ProcessList.h"
#include "ProgramPaths.h"
#include "ServiceApplication.h"
#include "ServiceMain.h"
#include "ServiceSettings.h"
#include "Showerr.h"

#include <QMessageBox>

#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

void ShowErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, QStringLiteral("Служба приема ORVEX"), text);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace orvex;
    // Another instance of this program file runs: end at once, without a window. A copy in
    // another folder is another program (CountProcesses matches the full path).
    if (CountProcesses(ProgramPath()) >= 2)
        return 0;
    // A peer that goes away (a closed pipe or socket) must fail a write, not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    std::error_code ignored;
    std::filesystem::current_path(ProgramFolder(), ignored);
    ServiceApplication app(argc, argv);
    GuiNotifier notifier;
    SetNotifier(&notifier);

    int exitCode = 0;
    try {
        // The plant's schema ([MySQL] Database, default orvex) is fixed for the run.
        ServiceSettings settings;
        settings.LoadSettings(MainSettingsPath());
        ServiceMain main(DefaultClock(), settings.Database, ProgramFolder());
        TFormMain form(main);
        form.FormCreate();
        TShowErrorForm showErrorForm;
        AlarmWindows alarms(&showErrorForm);
        main.Core.Alarms = &alarms;

        main.Core.SetAppRunning(true);
        form.show();
        exitCode = app.exec();
        main.Core.SetAppRunning(false);
        main.Core.Alarms = nullptr;
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromStdString(error.what()));
        exitCode = 0;
    }
    SetNotifier(nullptr);
    return exitCode;
}
