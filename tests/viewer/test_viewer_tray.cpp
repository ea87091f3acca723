// The service's tray menu opens the viewer: "Просмотр данных" starts the ORVEXVIEW beside the
// service's program file, detached. A stand-in program there records that it was started.

#include "Main.h"
#include "ProgramPaths.h"
#include "ServiceMain.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace orvex {
namespace {

// Upper bound, in milliseconds, on the wait for the detached viewer to leave its mark. The loop
// below stops as soon as the file appears, so a normal run waits far less.
constexpr int kDeadlineMs = 60000;

TEST(ServiceTray, MenuEntryStartsTheViewerBesideTheService)
{
    test::TempFolder folder;
    const std::string started = folder.File("viewer-started");
    {
        // The script is written inside its own block so the stream is closed and flushed before
        // the permission change and the start.
        std::ofstream script(folder.File("ORVEXVIEW"));
        script << "#!/bin/sh\necho started > '" << started << "'\n";
    }
    // owner_all gives the owner read, write and execute, which is enough for the shell to run the
    // script as a program.
    std::filesystem::permissions(folder.File("ORVEXVIEW"), std::filesystem::perms::owner_all);
    SetProgramFolder(folder.Path());
    TEventFIFO events{400};
    ServiceMain main(DefaultClock(), "orvex_none", folder.Path(), events);
    TFormMain form(main);
    QMenu* menu = form.TrayIcon1->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* open = nullptr;
    // If several actions carry the text, the last one is kept.
    for (QAction* action : menu->actions())
        if (action->text() == "Просмотр данных")
            open = action;
    ASSERT_NE(open, nullptr);
    open->trigger();
    QElapsedTimer timer;
    timer.start();
    // QTest::qWait keeps the Qt event loop running between checks. The file is polled every 20 ms
    // until it appears or kDeadlineMs passes.
    while (!std::filesystem::exists(started) && timer.elapsed() < kDeadlineMs)
        QTest::qWait(20);
    EXPECT_TRUE(std::filesystem::exists(started)) << "ORVEXVIEW beside the service was not started";
    SetProgramFolder("");
}

} // namespace
} // namespace orvex

int main(int argc, char** argv)
{
    // The QApplication is built before any test runs, because the form and its tray icon need it.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
