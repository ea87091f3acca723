// The ordered shutdown ("Закрыть") while the flotation panel polls: the real controller's
// thread against a libmodbus slave on a pseudo-terminal, the main thread's timer handlers and
// the private MariaDB. What the stopped thread queued last (its minute update and its
// end-of-thread journal row) reaches the database. Without windows, so that ThreadSanitizer
// runs it too (scripts/test); the button's wiring is the window test's business.

#include "ModbusSlave.h"
#include "ProgramPaths.h"
#include "Puf_ctrl.h"
#include "ServiceMain.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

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
    main.CreateControllers();
    main.Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main.Core.WorkConnected());
    ASSERT_NE(main.Flotation(), nullptr);
    ASSERT_TRUE(main.Flotation()->Loaded());

    // The main thread: its statement, select and event timers, while the poll thread runs.
    const auto mainThreadUntil = [&](const std::function<bool()>& done) {
        return WaitFor(
            [&] {
                main.Core.TimerMySQL_workTimer();
                main.Core.TimerMySQL_selectTimer();
                main.Core.TimerGetLogTimer();
                return done();
            },
            std::chrono::seconds(60), std::chrono::milliseconds(10));
    };
    main.ToggleUnit(UNIT_PUF);
    ASSERT_TRUE(mainThreadUntil([&] { return db.Count("paf_data") >= 1 && main.Unit(UNIT_PUF)->CycleCounter >= 2; }))
        << "the flotation panel is polled and its minute row written";
    // A new value, then close at once: its statements are still queued.
    slave.SetWord(10, 70);
    const int32_t cycles = main.Unit(UNIT_PUF)->CycleCounter;
    ASSERT_TRUE(mainThreadUntil([&] { return main.Unit(UNIT_PUF)->CycleCounter >= cycles + 2; }))
        << "two more poll cycles";
    main.Core.Closing = true;
    main.OrderedShutdown([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });

    EXPECT_FALSE(main.Unit(UNIT_PUF)->Running);
    EXPECT_EQ(main.Core.CommandQueueCount(), 0);
    EXPECT_EQ(db.Scalar("select count(*) from control_log where MessageText='<<< Поток контроля ПУФ. >>>' "
                        "and MessageKind='СЛУЖБА ПРИЕМА'")
                  .value_or(""),
              "1");
    EXPECT_EQ(db.Scalar("select RVF1 from last_state").value_or("NULL"), "70");
    EXPECT_GE(db.Count("paf_data"), 1);
    SetProgramFolder("");
}

} // namespace
