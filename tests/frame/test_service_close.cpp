// The ordered shutdown ("Закрыть") while the flotation panel polls: the real controller's
// thread against a libmodbus slave on a pseudo-terminal, the main thread's timer handlers and
// the private MariaDB. What the stopped thread queued last (its minute update and its
// end-of-thread journal row) reaches the database, and a close with all six panels polling (the
// panel simulator) ends the service quickly. Without windows, so that ThreadSanitizer runs it
// too (scripts/test); the button's wiring is the window test's business.

#include "ModbusSlave.h"
#include "PanelSimProcess.h"
#include "ProgramPaths.h"
#include "Puf_ctrl.h"
#include "ServiceMain.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

using namespace orvex;
using namespace orvex::test;

namespace {

// The main thread: its statement, select and event timers, while the poll threads run.
bool MainThreadUntil(ServiceMain& main, const std::function<bool()>& done)
{
    return WaitFor(
        [&] {
            main.Core.TimerMySQL_workTimer();
            main.Core.TimerMySQL_selectTimer();
            main.Core.TimerGetLogTimer();
            return done();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(10));
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(CloseWhilePolling, LastRowsOfTheStoppedThreadAreWritten)
{
    TestDatabase db("svc_close");
    ORVEX_REQUIRE_DATABASE(db);
    ModbusSlave slave;
    ASSERT_TRUE(slave.Ready());
    slave.SetWord(10, 40);
    slave.SetWord(11, 60);
    for (const auto& [name, addr] : {std::pair<const char*, int>{"RVF1", 10}, {"RVF2", 11}})
        db.Exec(std::string("insert into `signal` VALUES ('") + name + "', 1, 1, 2, " + std::to_string(addr) +
                ", 0, 0, 0)");

    TempFolder folder;
    std::ofstream(folder.File("puf.INI")) << "[main]\r\nPortName=" << slave.Path() << "\r\nPortSpeed=19200\r\n";
    TEventFIFO events(400);
    ServiceMain main(DefaultClock(), db.Name(), folder.Path(), events);
    main.Core.MutableSettings().HostName = TestDatabase::Host();
    main.Core.MutableSettings().Login = TestDatabase::User();
    main.Core.MutableSettings().Password = TestDatabase::Password();
    main.Core.MutableSettings().AutoStart = false;
    main.Core.SetAppRunning(true);
    main.CreateControllers();
    main.Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main.Core.WorkConnected());
    ASSERT_NE(main.Flotation(), nullptr);
    ASSERT_TRUE(main.Flotation()->Loaded());

    main.ToggleUnit(UNIT_PUF);
    ASSERT_TRUE(MainThreadUntil(main, [&] {
        return db.Count("paf_data") >= 1 && main.Unit(UNIT_PUF)->CycleCounter >= 2;
    })) << "the flotation panel is polled and its minute row written";
    // A new value, then close at once: its statements are still queued.
    slave.SetWord(10, 70);
    const int32_t cycles = main.Unit(UNIT_PUF)->CycleCounter;
    ASSERT_TRUE(MainThreadUntil(main, [&] { return main.Unit(UNIT_PUF)->CycleCounter >= cycles + 2; }))
        << "two more poll cycles";
    main.Core.SetClosing(true);
    main.OrderedShutdown(SleepMs);

    EXPECT_FALSE(main.Unit(UNIT_PUF)->Running);
    EXPECT_EQ(main.Core.Work().CommandQueueCount(), 0);
    EXPECT_EQ(db.Scalar("select count(*) from control_log where MessageText='<<< Поток контроля ПУФ. >>>' "
                        "and MessageKind='СЛУЖБА ПРИЕМА'")
                  .value_or(""),
              "1");
    EXPECT_EQ(db.Scalar("select RVF1 from last_state").value_or("NULL"), "70");
    EXPECT_GE(db.Count("paf_data"), 1);
    SetProgramFolder("");
}

// Milliseconds of the day of the SYS_LOG line that ends with text: "up | dd.mm.yyyy |
// hh:nn:ss.zzz | text".
std::optional<int64_t> LineStamp(const std::string& log, const std::string& text)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.ends_with(" | " + text))
            continue;
        int h = 0, m = 0, sec = 0, ms = 0;
        const size_t time = line.find(" | ", line.find(" | ") + 3);
        if (time == std::string::npos || std::sscanf(line.c_str() + time + 3, "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4)
            return std::nullopt;
        return ((h * 60 + m) * 60 + sec) * 1000LL + ms;
    }
    return std::nullopt;
}

// From the click to the end of the service (its last line, written once every controller and
// connection is gone), with every panel polling. Before, each running jig, hydrosizer and
// weigher unit held the close for 1.1 s, and each again at the end: over 5.5 s in all. The goal
// is 1.5 s on a quiet machine (the figure is printed); the bound leaves room for a loaded one.
constexpr int64_t kLoadedMachineBoundMs = 3000;

TEST(CloseWhilePolling, SixPollingPanelsEndWithinTheGoalByTheServicesOwnLog)
{
    TestDatabase db("svc_close_six");
    ORVEX_REQUIRE_DATABASE(db);
    for (const std::string& sql : ScriptStatements(SourceDir() + "/db/demo-signals.sql"))
        db.Exec(sql);
    PanelSimProcess sim;
    ASSERT_TRUE(sim.ok()) << sim.error();

    TempFolder folder;
    std::ofstream(folder.File("puf.INI")) << "[main]\r\nPortName=" << sim.link("puf") << "\r\nPortSpeed=19200\r\n";
    for (int jig = 1; jig <= 3; ++jig)
        std::ofstream(folder.File("puo" + std::to_string(jig) + ".INI"))
            << "[main]\r\nPUO_index=" << jig << "\r\nSQL_prefix=pu" << jig
            << "\r\nPortName=" << sim.link("puo" + std::to_string(jig)) << "\r\n";
    for (const char* unit : {"pug", "pkn"})
        std::ofstream(folder.File(std::string(unit) + ".INI")) << "[main]\r\nPortName=" << sim.link(unit) << "\r\n";

    TEventFIFO events(400);
    auto main = std::make_unique<ServiceMain>(DefaultClock(), db.Name(), folder.Path(), events);
    main->Core.MutableSettings().HostName = TestDatabase::Host();
    main->Core.MutableSettings().Login = TestDatabase::User();
    main->Core.MutableSettings().Password = TestDatabase::Password();
    main->Core.MutableSettings().AutoStart = false;
    main->Core.SetAppRunning(true);
    main->CreateControllers();
    main->Core.TimerMySQLConnectTimer();
    ASSERT_TRUE(main->Core.WorkConnected());
    ASSERT_TRUE(main->Flotation()->Loaded());
    for (int unit = 0; unit < UNIT_COUNT; ++unit)
        main->ToggleUnit(unit);
    ASSERT_TRUE(MainThreadUntil(*main, [&] {
        for (int unit = 0; unit < UNIT_COUNT; ++unit)
            if (!main->Unit(unit)->Running || main->Unit(unit)->CycleCounter < 2)
                return false;
        return true;
    })) << "not every panel polls";
    main->Core.SetClosing(true);
    main->OrderedShutdown(SleepMs);
    for (int unit = 0; unit < UNIT_COUNT; ++unit)
        EXPECT_FALSE(main->Unit(unit)->Running) << unit;
    main.reset();

    const std::string log = ReadDayLog(folder.Path(), "SYS_LOG");
    const std::optional<int64_t> clicked = LineStamp(log, "--> Закрытие программы <---");
    const std::optional<int64_t> ended = LineStamp(log, "--> Программа закрыта <---");
    ASSERT_TRUE(clicked && ended) << log;
    const int64_t dayMs = 24LL * 3600 * 1000;
    const int64_t tookMs = (*ended - *clicked + dayMs) % dayMs; // across midnight too
    EXPECT_LE(tookMs, kLoadedMachineBoundMs) << log;
    RecordProperty("close_ms", static_cast<int>(tookMs));
    std::printf("close took %lld ms\n", static_cast<long long>(tookMs));
    SetProgramFolder("");
}

} // namespace
