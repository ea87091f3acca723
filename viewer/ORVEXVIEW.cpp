// ORVEXVIEW: the data viewer. Reads the records, the hourly sums and the journal of the plant's
// database ([MySQL] Database, or "--database NAME") with the login of ORVEXVIEW.INI (or the
// service's ORVEX_Service.INI) beside it.

#include "ProgramPaths.h"
#include "ViewerLogin.h"
#include "TrendView.h"
#include "ViewerWindow.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    orvex::ViewerLogin login;
    std::string error;
    if (!orvex::LoadViewerLogin(orvex::ProgramFolder(), login, error)) {
        QMessageBox::critical(nullptr, QString::fromUtf8(orvex::ViewerWindow::kTitle), QString::fromStdString(error));
        return 1;
    }
    std::string database = login.Database;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--database")
            database = argv[i + 1];
    orvex::ViewerWindow window(database, login);
    window.setShiftPlan(orvex::LoadShiftPlan(orvex::ProgramFolder()));
    window.setViewFile(orvex::LastTrendViewPath()); // where the last run left off
    window.show();
    return app.exec();
}
