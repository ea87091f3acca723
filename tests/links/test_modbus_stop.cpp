// A time-out file of zeros and a panel that never answers (nobody even reads the line): the
// flotation poll thread still ends its reads, so stopping the controller and destroying it
// (the window's "Закрыть" joins the thread) return.
#include "FakeServiceContext.h"
#include "Modbusio.h"
#include "PtyLine.h"
#include "PufSignalSets.h"
#include "Puf_ctrl.h"
#include "RecordingNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace orvex {
namespace {

using namespace std::chrono_literals;

TEST(ModbusStop, AZeroTimeoutFileAndASilentPanelNeverHoldTheStop)
{
    const auto saved = std::filesystem::current_path();
    const auto folder = std::filesystem::temp_directory_path() / ("orvex-stop-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    {
        test::PtyLine line; // the test holds the panel's side and never reads or answers
        std::ofstream(TModBUS::TimeoutFileName(line.LinkPath()))
            << "[timeouts]\nRInterval=0\nRMult=0\nRConst=0\nWMult=0\nWConst=0\nFrameGap=0\n";
        test::RecordingNotifier notifier;
        test::FakeServiceContext context;
        auto puf = std::make_unique<TPUF_control>(context, "puf.INI");
        puf->SetPortName(line.LinkPath());
        puf->SetSignalSet(test::FloatSignalSet({{"A", 100}, {"B", 100}, {"C", 100}}));
        ASSERT_TRUE(puf->StartReceive());

        // Every read ends in the reply window: failures are counted cycle after cycle.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (puf->ErrorCount < 4 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(20ms);
        EXPECT_GE(puf->ErrorCount, 4) << "a whole cycle of failed reads (3 signals and the cycle)";

        puf->StopReceive();
        auto destroyed = std::async(std::launch::async, [&puf] { puf.reset(); });
        // A cycle of three silent signals takes some 1.2 s; the stop waits at most for it.
        ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready) << "the poll thread never ended";
    }
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvex
