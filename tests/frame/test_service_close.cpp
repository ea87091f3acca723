// "Закрыть" while the flotation panel polls: the real controller against a libmodbus slave on a
// pseudo-terminal, the main window's timers and the private MariaDB. What the stopped thread
// queued last (its minute update and its end-of-thread journal row) reaches the database.

// Before any Qt header: the controller has members named like Qt's keywords.
#include "Puf_ctrl.h"

#include "Main.h"
#include "ModbusSlave.h"
#include "ProgramPaths.h"
#include "ServiceApplication.h"
#include "ServiceMain.h"
#include "TempFolder.h"
#include "TestDatabase.h"

#include <QPushButton>
#include <QTest>

#include "TestMain.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

TEST(CloseWhilePolling, LastRowsOfTheStoppedThreadAreWritten)
{
    TestDatabase db("svc_close");
    ORVEX_REQUIRE_DATABASE(db);
    ModbusSlave slave;
    ASSERT_TRUE(slave.Ready());
    slave.SetWord(10, 40);
    slave.SetWord(11, 60);
    for (const auto& [name, addr] : {std::pair<const char*, int>{"RVF1", 10}, {"RVF2", 11}})
        db.Exec(std::string("insert into `signal` VALUES ('") + name + "', 1, 1, 2, " + std::to_string(addr)
                + ", 0, 0, 0)");

    TempFolder folder;
    std::ofstream(folder.File("puf.INI")) << "[main]\r\nPortName=" << slave.Path() << "\r\nPortSpeed=19200\r\n";
    TEventFIFO events(400);
    ServiceMain main(DefaultClock(), db.Name(), folder.Path(), events);
    main.Core.Settings.HostName = TestDatabase::Host();
    main.Core.Settings.Login = TestDatabase::User();
    main.Core.Settings.Password = TestDatabase::Password();
    main.Core.Settings.AutoStart = false;
    main.Core.AppRunning = true;
    {
        TFormMain form(main);
        form.LinkEndpointName = "orvex-test-close-" + std::to_string(::getpid());
        form.FormCreate();
        main.Core.TimerMySQLConnectTimer();
        ASSERT_TRUE(main.Core.WorkConnected());
        ASSERT_NE(main.Flotation(), nullptr);
        ASSERT_TRUE(main.Flotation()->Loaded());
        form.show();

        main.ToggleUnit(UNIT_PUF);
        ASSERT_TRUE(QTest::qWaitFor([&] { return db.Count("paf_data") >= 1 && main.Unit(UNIT_PUF)->CycleCounter >= 2; },
                                    15000));
        // A new value, then close at once: its statements are still queued.
        slave.SetWord(10, 70);
        const int32_t cycles = main.Unit(UNIT_PUF)->CycleCounter;
        ASSERT_TRUE(QTest::qWaitFor([&] { return main.Unit(UNIT_PUF)->CycleCounter >= cycles + 2; }, 10000));
        QTest::mouseClick(form.ButClose, Qt::LeftButton);

        EXPECT_TRUE(main.Core.Closing);
        EXPECT_FALSE(main.Unit(UNIT_PUF)->Running);
        EXPECT_EQ(main.Core.CommandQueueCount(), 0);
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_EQ(db.Scalar("select count(*) from control_log where MessageText='<<< Поток контроля ПУФ. >>>' "
                        "and MessageKind='СЛУЖБА ПРИЕМА'")
                  .value_or(""),
              "1");
    EXPECT_EQ(db.Scalar("select RVF1 from last_state").value_or("NULL"), "70");
    EXPECT_GE(db.Count("paf_data"), 1);
    SetProgramFolder("");
}

} // namespace

int main(int argc, char** argv)
{
    ServiceApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return orvex::test::RunAllTests();
}
