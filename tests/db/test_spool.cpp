// The spool without a database: what a statement is, the file format against damage, order and
// supersession across a restart, the position, the cap and a disk that refuses writes.

#include "ControlLog.h"
#include "PufRecords.h"
#include "Spool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-spool-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern + "/" : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Error events of a spool, collected.
class Reports {
public:
    Spool::Report Sink()
    {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
        };
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(texts_, {});
    }
    bool Any(const std::string& part)
    {
        for (const auto& text : Take())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

std::string Minute(int m) { return "2025-06-01 10:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ":00"; }
std::string Insert(int m, int v)
{
    return "INSERT INTO pu1 \n\r(RecMoment, TIN)\n\r VALUES ('" + Minute(m) + "', " + std::to_string(v) + ")";
}
std::string Update(int m, int v)
{
    return "UPDATE pu1 \n\r SET TIN=" + std::to_string(v) + " WHERE RecMoment='" + Minute(m) + "'";
}
std::string State(const std::string& table, int v)
{
    return "UPDATE " + table + "\n\rSET RecMoment='2025-06-01 10:00:00', TIN=" + std::to_string(v);
}

// Everything the back-fill would get, committing each chunk, until the spool is inactive.
std::vector<std::string> Drain(Spool& spool)
{
    std::vector<std::string> texts;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        SpoolRecord record;
        if (spool.Next(record)) {
            texts.push_back(record.Text);
            continue;
        }
        spool.Commit();
        if (spool.Finish())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a batch on its way to the disk
    }
    return texts;
}

// ---------------------------------------------------------------- what a statement is

TEST(SpoolClassify, TellsTheUnitsStatementsApart)
{
    ValueBlock block;
    block.Value = {1.5, 2};
    const std::vector<std::string> names{"RVF1", "RVF2"};
    struct Case {
        std::string sql;
        SpoolKind kind;
        std::string key;
    } cases[] = {
        {Insert(5, 1), SpoolKind::MinuteInsert, ""},
        {Update(5, 1), SpoolKind::MinuteUpdate, "pu1|2025-06-01 10:05:00"},
        {BuildMinuteInsert(names, block, "2025-06-01 10:05:00"), SpoolKind::MinuteInsert, ""},
        {BuildMinuteUpdate(names, block, "2025-06-01 10:05:00"), SpoolKind::MinuteUpdate, "paf_data|2025-06-01 10:05:00"},
        {BuildStateStatement(names, block), SpoolKind::State, "last_state"},
        {State("pu1_state", 3), SpoolKind::State, "pu1_state"},
        {ControlLog::BuildStatement(45000.5, 7, "text 'quoted'", "kind", 1, "pu1"), SpoolKind::Journal, ""},
        // Not one row by its key, or not a unit's statement: kept as they are.
        {"UPDATE pu1 SET TIN=1 WHERE RecMoment='2025-06-01 10:05:00' OR 1", SpoolKind::Other, ""},
        {"update pu1 set TIN=1", SpoolKind::Other, ""},
        {"delete from pu1 where RecMoment < CURDATE() - INTERVAL 240 DAY", SpoolKind::Other, ""},
        {"insert into kalibr (SignalName, RVal, FVal) values ('RVF1', 1, 2)", SpoolKind::Other, ""},
        {"", SpoolKind::Other, ""},
    };
    for (const auto& c : cases) {
        const StatementClass what = ClassifyStatement(c.sql);
        EXPECT_EQ(what.Kind, c.kind) << c.sql;
        EXPECT_EQ(what.SupersedeKey(), c.key) << c.sql;
    }
    EXPECT_EQ(ClassifyStatement(Insert(7, 1)).Minute, "2025-06-01 10:07:00");
    EXPECT_EQ(ClassifyStatement(BuildMinuteInsert(names, block, "2025-06-01 10:05:00")).Table, "paf_data");
}

// ---------------------------------------------------------------- the file format

std::string SegmentOf(const std::vector<SpoolRecord>& records)
{
    std::string bytes(kSpoolMagic);
    for (const auto& record : records)
        bytes += EncodeSpoolRecord(record);
    return bytes;
}

std::vector<SpoolRecord> ThreeRecords()
{
    std::vector<SpoolRecord> records;
    for (uint64_t seq = 1; seq <= 3; ++seq)
        records.push_back({seq, SpoolKind::MinuteInsert, 45000.0 + static_cast<double>(seq), Insert(static_cast<int>(seq), 1)});
    return records;
}

TEST(SpoolReaderTest, DamageIsSteppedOverAndReportedAndTheRestIsRead)
{
    const std::vector<SpoolRecord> records = ThreeRecords();
    const std::string good = SegmentOf(records);
    const size_t second = kSpoolMagic.size() + EncodeSpoolRecord(records[0]).size();
    const size_t third = second + EncodeSpoolRecord(records[1]).size();
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint64_t> seqs;
        SpoolReader::Step last;
        const char* report;  // part of the report, or empty for none
    } cases[] = {
        {"whole", good, {1, 2, 3}, SpoolReader::Step::End, ""},
        {"flipped byte in the second", [&] { auto b = good; b[second + 30] ^= 0x40; return b; }(), {1, 3},
         SpoolReader::Step::End, "повреждён с байта"},
        {"length of the second wrong", [&] { auto b = good; b[second + 3] = '\x7f'; return b; }(), {1, 3},
         SpoolReader::Step::End, "повреждён с байта"},
        {"torn tail", good.substr(0, third + 20), {1, 2}, SpoolReader::Step::Torn, "обрывается"},
        {"torn header", good.substr(0, 4), {}, SpoolReader::Step::Torn, "обрывается в заголовке"},
        {"garbage after the last", good + std::string(40, '\x5a'), {1, 2, 3}, SpoolReader::Step::End,
         "повреждён с байта"},
        {"not a spool", "hello world, not a spool file", {}, SpoolReader::Step::End, "не файл буфера"},
        {"replayed record (seq goes back)", good + EncodeSpoolRecord(records[0]), {1, 2, 3}, SpoolReader::Step::End,
         "повреждён"},
        {"empty", "", {}, SpoolReader::Step::End, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::memfd_create("segment", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        std::vector<std::string> reports;
        SpoolReader reader(fd, "seg", [&](const std::string& text) { reports.push_back(text); });
        std::vector<uint64_t> seqs;
        SpoolRecord record;
        SpoolReader::Step step;
        while ((step = reader.Next(record)) == SpoolReader::Step::Record) {
            seqs.push_back(record.Seq);
            EXPECT_EQ(record.Text, records[record.Seq - 1].Text);
            EXPECT_EQ(record.Moment, records[record.Seq - 1].Moment);
        }
        ::close(fd);
        EXPECT_EQ(seqs, c.seqs);
        EXPECT_EQ(step, c.last);
        if (*c.report == 0) {
            EXPECT_TRUE(reports.empty()) << reports.front();
        } else {
            ASSERT_FALSE(reports.empty());
            EXPECT_NE(reports.front().find(c.report), std::string::npos) << reports.front();
            EXPECT_NE(reports.front().find("seg"), std::string::npos) << "names the file";
        }
    }
}

// ---------------------------------------------------------------- the store

class SpoolStore : public ::testing::Test {
protected:
    void Open(int64_t cap = 1 << 30, int64_t segment = Spool::kSegmentBytes)
    {
        spool_ = std::make_unique<Spool>(reports_.Sink());
        ASSERT_TRUE(spool_->Open(dir_.Path() + "SPOOL", cap, segment));
    }
    void Reopen(int64_t cap = 1 << 30, int64_t segment = Spool::kSegmentBytes)
    {
        spool_.reset();
        Open(cap, segment);
    }
    std::vector<std::string> SegmentFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.Path() + "SPOOL"))
            if (entry.path().extension() == ".spool")
                names.push_back(entry.path().filename());
        return names;
    }
    bool Down(const std::string& sql) { return spool_->Accept(sql, 45000.25, true, queue_); }

    TempDir dir_;
    Reports reports_;
    SqlQueue queue_;
    std::unique_ptr<Spool> spool_;
};

TEST_F(SpoolStore, KeepsTheOrderAndOnlyTheLastUpdateOfARowOrStateTableAcrossARestart)
{
    Open();
    // Queued before the database went away: older than anything spooled.
    ASSERT_TRUE(spool_->Accept(Insert(1, 1), 45000.0, false, queue_));
    ASSERT_TRUE(spool_->Accept(Update(1, 2), 45000.0, false, queue_));
    EXPECT_EQ(queue_.Count(), 2);
    EXPECT_FALSE(spool_->Active());
    ASSERT_TRUE(spool_->TakeQueue(queue_, 45000.1));
    EXPECT_EQ(queue_.Count(), 0);
    EXPECT_TRUE(spool_->Active());
    EXPECT_TRUE(reports_.Any("запись в буфер SPOOL"));
    for (const std::string& sql : {Update(1, 3), State("pu1_state", 1), Insert(2, 1), Update(2, 2), State("pu1_state", 2),
                                   State("pug_state", 1)})
        ASSERT_TRUE(Down(sql));
    ASSERT_TRUE(spool_->FlushNow());
    // A second flush: the UPDATEs of row 2 and of pu1_state supersede ones already on disk.
    for (const std::string& sql : {Update(2, 3), std::string("delete from pu1 where TIN < 0"), State("pu1_state", 3)})
        ASSERT_TRUE(Down(sql));
    ASSERT_TRUE(spool_->FlushNow());
    Reopen();
    EXPECT_TRUE(spool_->Active()) << "a spool that holds records takes everything behind them";
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(1, 1), Update(1, 3), Insert(2, 1), State("pug_state", 1),
                                                        Update(2, 3), "delete from pu1 where TIN < 0",
                                                        State("pu1_state", 3)}));
    EXPECT_FALSE(spool_->Active());
    EXPECT_EQ(spool_->Depth(), 0);
    EXPECT_EQ(spool_->OldestMoment(), 0);
    // Inactive again: the queue takes the next one.
    ASSERT_TRUE(spool_->Accept(Insert(9, 1), 45000.0, false, queue_));
    EXPECT_EQ(queue_.Count(), 1);
}

TEST_F(SpoolStore, PositionSurvivesARestartAndDrainedSegmentsGo)
{
    Open();
    for (int m = 1; m <= 10; ++m)
        ASSERT_TRUE(Down(Insert(m, m)));
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_EQ(spool_->Depth(), 10);
    EXPECT_DOUBLE_EQ(spool_->OldestMoment(), 45000.25);
    SpoolRecord record;
    for (int m = 1; m <= 4; ++m) {
        ASSERT_TRUE(spool_->Next(record));
        EXPECT_EQ(record.Text, Insert(m, m));
    }
    spool_->Commit();
    ASSERT_TRUE(spool_->PersistPosition(true));
    // Handed out but never committed: given again after the restart.
    ASSERT_TRUE(spool_->Next(record));
    Reopen();
    EXPECT_EQ(spool_->Depth(), 6);
    std::vector<std::string> expected;
    for (int m = 5; m <= 10; ++m)
        expected.push_back(Insert(m, m));
    EXPECT_EQ(Drain(*spool_), expected);
    ASSERT_TRUE(spool_->PersistPosition(true));
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_TRUE(SegmentFiles().empty());
    Reopen();
    EXPECT_EQ(spool_->Depth(), 0);
    EXPECT_FALSE(spool_->Active());
}

TEST_F(SpoolStore, ARolledBackChunkIsHandedOutAgainBeforeNewerRecords)
{
    Open();
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(Down(Insert(m, m)));
    // From memory (not yet flushed), then from disk.
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "disk" : "memory");
        if (flushed) {
            ASSERT_TRUE(spool_->FlushNow());
        }
        SpoolRecord record;
        ASSERT_TRUE(spool_->Next(record));
        ASSERT_TRUE(spool_->Next(record));
        spool_->Rollback();
        ASSERT_TRUE(Down(Insert(4, 4)));
        ASSERT_TRUE(spool_->Next(record));
        EXPECT_EQ(record.Text, Insert(1, 1));
        spool_->Rollback();
    }
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(1, 1), Insert(2, 2), Insert(3, 3), Insert(4, 4),
                                                        Insert(4, 4)}));
}

TEST_F(SpoolStore, PastTheCapTheOldestGoWithTheirCountInAnErrorEvent)
{
    constexpr int64_t kSegment = 16 * 1024;
    constexpr int64_t kCap = 64 * 1024;
    Open(kCap, kSegment);
    const std::string padding(200, 'x');
    constexpr int kRows = 1000;  // about 300 KiB of minute rows, none superseding another
    for (int m = 0; m < kRows; ++m) {
        ASSERT_TRUE(Down(Insert(m % 60, m) + " -- " + padding + std::to_string(m)));
        if (m % 50 == 49) {
            ASSERT_TRUE(spool_->FlushNow());
        }
    }
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_LE(spool_->DiskBytes(), kCap + kSegment);
    const int64_t dropped = spool_->DroppedCount();
    EXPECT_GT(dropped, 0);
    int64_t reported = 0;
    for (const auto& text : reports_.Take()) {
        const std::string prefix = "*** Буфер SPOOL переполнен: удалено старейших записей: ";
        if (text.rfind(prefix, 0) == 0)
            reported += std::stoll(text.substr(prefix.size()));
    }
    EXPECT_EQ(reported, dropped);
    EXPECT_EQ(spool_->Depth(), kRows - dropped);
    // What is left are the newest, in order.
    const std::vector<std::string> left = Drain(*spool_);
    ASSERT_EQ(static_cast<int64_t>(left.size()), kRows - dropped);
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_NE(left[i].find(padding + std::to_string(dropped + static_cast<int64_t>(i))), std::string::npos) << i;
}

// A file size limit makes every write past it fail with EFBIG: a disk that refuses writes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(SpoolStore, ADiskThatRefusesGivesAnErrorEventAndTheQueuesRefusalUntilItTakesWritesAgain)
{
    Open();
    ASSERT_TRUE(Down(Insert(1, 1)));
    bool flushed = true;
    bool acceptedWhileRefusing = true;
    {
        FileSizeLimit full(64);
        flushed = spool_->FlushNow();
        acceptedWhileRefusing = Down(Insert(2, 2));
    }
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(acceptedWhileRefusing);
    EXPECT_EQ(queue_.RefusedCount(), 1);
    EXPECT_TRUE(reports_.Any("не записывается"));
    // The record it took stays in memory and reaches the disk once the disk takes writes.
    EXPECT_EQ(spool_->Depth(), 1);
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_TRUE(reports_.Any("запись на диск восстановлена"));
    ASSERT_TRUE(Down(Insert(3, 3)));
    ASSERT_TRUE(spool_->FlushNow());
    Reopen();
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(1, 1), Insert(3, 3)}));
}

TEST_F(SpoolStore, ATornTailFromAKillIsCutOffAndReported)
{
    Open();
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(Down(Insert(m, m)));
    ASSERT_TRUE(spool_->FlushNow());
    spool_.reset();
    const auto files = SegmentFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string path = dir_.Path() + "SPOOL/" + files[0];
    // Half a record at the end: a write cut by the kill.
    const std::string half = EncodeSpoolRecord({99, SpoolKind::Other, 45000, "delete from pu1"}).substr(0, 20);
    std::ofstream(path, std::ios::binary | std::ios::app) << half;
    const auto size = fs::file_size(path);
    Open();
    EXPECT_TRUE(reports_.Any("обрывается"));
    EXPECT_EQ(fs::file_size(path), size - half.size());
    ASSERT_TRUE(Down(Insert(4, 4)));
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(1, 1), Insert(2, 2), Insert(3, 3), Insert(4, 4)}));
}

} // namespace
} // namespace orvex::test
