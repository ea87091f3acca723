// Several poll threads put events, statements, journal entries and select requests at once
// while the main thread drains: nothing accepted is lost, nothing is answered twice. Also
// built with ThreadSanitizer by scripts/test.

#include "CoreFixture.h"

#include "DateTime.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace orvex::test {
namespace {

using Concurrency = CoreFixture;

TEST_F(Concurrency, ProducersAndTheMainThreadDrainTogether)
{
    Connect();
    core_->SetAppRunning(true);
    // The check at the end counts event lines in the SYS_LOG and LOG day files, and those lines
    // are only expected with this flag on.
    core_->MutableSettings().SaveLogFlag = true;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 150;
    // Each thread writes only its own Tally, so counting needs no lock. The main thread sums the
    // tallies only after every thread is joined.
    struct Tally {
        int statements = 0, journal = 0, events = 0, answers = 0, wrongAnswers = 0;
    };
    std::vector<Tally> tallies(kThreads);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Tally& tally = tallies[static_cast<size_t>(t)];
            for (int i = 0; i < kPerThread; ++i) {
                // Ids are t*1000+i with i below 150, so they never collide across threads. For
                // example, thread 2 item 7 gives 2007, which is both the row's TIN and its minute
                // offset.
                const std::string id = std::to_string(t * 1000 + i);
                // The bool results are summed as 0 or 1, so only statements the queue accepted are
                // counted and later compared with the rows stored.
                tally.statements += core_->Push_MySQL_cmd(
                    "insert into pu1 (RecMoment, TIN) values ('2025-01-01' + INTERVAL " + id + " MINUTE, " + id + ")");
                tally.journal += core_->Add_log_record("thread " + id, "", t, "");
                // Odd i pushes EK_SYSTEM events and even i pushes kind 0. The final line count
                // sums both day-log folders, so it does not depend on which folder each kind goes
                // to.
                tally.events += PutEventTo(events_, ("event " + id).c_str(), (i % 2) ? EK_SYSTEM : 0);
                if (i % 15 == 0) {
                    SqlVariant value;
                    if (core_->Select_MySQL_value("select " + id + " Rez", value)) {
                        ++tally.answers;
                        // Each select echoes its own id, so a mismatch means this thread got an
                        // answer that belongs to another request.
                        tally.wrongAnswers += value != SqlVariant(id);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            --running;
        });
    }
    // The main thread's timers, until every producer is done and everything is drained.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool drained = false;
    while (!drained && std::chrono::steady_clock::now() < deadline) {
        core_->TimerMySQL_workTimer();
        core_->TimerMySQL_selectTimer();
        core_->TimerGetLogTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drained = running == 0 && core_->Work().CommandQueueCount() == 0 && events_.Count() == 0;
    }
    // Joining before ASSERT_TRUE matters: a failed assert returns early, and destroying a joinable
    // std::thread calls std::terminate.
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(drained) << "not drained within 3 minutes: " << running << " producers running, "
                         << core_->Work().CommandQueueCount() << " statements queued";

    Tally total;
    for (const auto& tally : tallies) {
        total.statements += tally.statements;
        total.journal += tally.journal;
        total.events += tally.events;
        total.answers += tally.answers;
        total.wrongAnswers += tally.wrongAnswers;
    }
    EXPECT_GT(total.statements, 0);
    EXPECT_EQ(db_->Count("pu1"), total.statements);
    EXPECT_EQ(db_->Count("control_log"), total.journal);
    // Statements and journal records both go through the command queue, so the processed count
    // must equal their sum exactly, with nothing run twice.
    EXPECT_EQ(core_->Work().ProcessedCommandCount(), total.statements + total.journal);
    EXPECT_EQ(total.answers, kThreads * (kPerThread / 15));
    EXPECT_EQ(total.wrongAnswers, 0);
    EXPECT_EQ(events_.Count(), 0);

    int lines = 0;
    const std::string day = FormatDateTime("yyyy_mm_dd", clock_.Now()) + ".log";
    for (const char* folder : {"SYS_LOG/", "LOG/"}) {
        std::ifstream in(folder_ + folder + day);
        for (std::string line; std::getline(in, line);)
            lines += line.find("| event ") != std::string::npos;
    }
    EXPECT_EQ(lines, total.events);
    EXPECT_EQ(*db_->Scalar("select count(*) from control_log where NPP < 0 or NPP > 1000"), "0");
}

} // namespace
} // namespace orvex::test
