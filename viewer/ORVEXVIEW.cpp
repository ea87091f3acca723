// ORVEXVIEW: the data viewer. Reads the records, the hourly sums and the journal of the plant's
// database ([MySQL] Database, "--database NAME", or the plant chosen in the window) with the
// login of ORVEXVIEW.INI (or the service's ORVEX_Service.INI) beside it, or of "--login FILE".

#include "ProgramPaths.h"
#include "ViewerLogin.h"
#include "TrendView.h"
#include "ViewerWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // "--login FILE": another account's settings file (the engineers' one, which may write the
    // signal descriptions and rebuild the hourly ranges).
    std::string loginFile;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--login")
            loginFile = argv[i + 1];
    orvex::ViewerLogin login;
    std::string error;
    if (!(loginFile.empty() ? orvex::LoadViewerLogin(orvex::ProgramFolder(), login, error)
                            : orvex::LoadViewerLoginFile(loginFile, login, error))) {
        QMessageBox::critical(nullptr, QString::fromUtf8(orvex::ViewerWindow::kTitle), QString::fromStdString(error));
        return 1;
    }
    std::string database = login.Database;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--database")
            database = argv[i + 1];
    // One window at a time; choosing another plant opens a new one on it, where the last view
    // (kept by the window on close) continues.
    std::unique_ptr<orvex::ViewerWindow> window;
    std::function<void(const std::string&)> open = [&](const std::string& name) {
        if (window)
            window->saveView(); // the new window goes on from it
        auto next = std::make_unique<orvex::ViewerWindow>(name, login);
        next->setShiftPlan(orvex::LoadShiftPlan(orvex::ProgramFolder()));
        next->setViewFile(orvex::LastTrendViewPath()); // where the last run left off
        QObject::connect(next.get(), &orvex::ViewerWindow::plantChosen, &app, [&](const QString& chosen) {
            // Not from inside the window's own dialog: it goes away with it.
            QTimer::singleShot(0, &app, [&open, chosen] { open(chosen.toStdString()); });
        });
        next->show(); // before the old one goes, so the program never has no window
        window = std::move(next);
    };
    open(database);
    return app.exec();
}
