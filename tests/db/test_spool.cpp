// The spool without a database: what a statement is, the file format against damage, order and
// supersession across a restart, the position, the cap and a disk that refuses writes.

#include "AsNobody.h"
#include "ControlLog.h"
#include "PufRecords.h"
#include "ReceiveControl.h"
#include "Spool.h"
#include "StatusDisplay.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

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

std::string Minute(int m)
{
    return "2025-06-01 10:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ":00";
}
std::string Insert(int m, int v)
{
    return "INSERT INTO pu1 \n\r(RecMoment, TIN)\n\r VALUES ('" + Minute(m) + "', " + std::to_string(v) + ")";
}
std::string Update(int m, int v)
{
    return "UPDATE pu1 \n\r SET TIN=" + std::to_string(v) + " WHERE RecMoment='" + Minute(m) + "'";
}
// An UPDATE the size of a real minute row (a flotation row carries about a hundred columns).
std::string BigUpdate(const std::string& table, int m, int v, size_t size)
{
    return "UPDATE " + table + " \n\r SET TIN=" + std::to_string(v) + ", NOTE='" + std::string(size, 'x') +
           "' WHERE RecMoment='" + Minute(m) + "'";
}
std::string BigInsert(const std::string& table, int m, size_t size)
{
    return "INSERT INTO " + table + " \n\r(RecMoment, NOTE)\n\r VALUES ('" + Minute(m) + "', '" +
           std::string(size, 'x') + "')";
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a batch on its way to the disk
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
        {BuildMinuteUpdate(names, block, "2025-06-01 10:05:00"), SpoolKind::MinuteUpdate,
         "paf_data|2025-06-01 10:05:00"},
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
        records.push_back(
            {seq, SpoolKind::MinuteInsert, 45000.0 + static_cast<double>(seq), Insert(static_cast<int>(seq), 1)});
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
        const char* report; // part of the report, or empty for none
        uint64_t lost;      // records counted as lost
    } cases[] = {
        {"whole", good, {1, 2, 3}, SpoolReader::Step::End, "", 0},
        {"flipped byte in the second",
         [&] {
             auto b = good;
             b[second + 30] ^= 0x40;
             return b;
         }(),
         {1, 3},
         SpoolReader::Step::End,
         "повреждён с байта",
         1},
        {"length of the second wrong",
         [&] {
             auto b = good;
             b[second + 3] = '\x7f';
             return b;
         }(),
         {1, 3},
         SpoolReader::Step::End,
         "повреждён с байта",
         1},
        // Past the end of the file but with a whole record behind it: damage, not a torn tail.
        {"length of the second past the end",
         [&] {
             auto b = good;
             b[second + 2] = 0x10;
             return b;
         }(),
         {1, 3},
         SpoolReader::Step::End,
         "повреждён с байта",
         1},
        {"torn tail", good.substr(0, third + 20), {1, 2}, SpoolReader::Step::Torn, "обрывается", 1},
        {"torn tail with a damaged length",
         [&] {
             auto b = good.substr(0, third + 20);
             b[third + 2] = 0x10;
             return b;
         }(),
         {1, 2},
         SpoolReader::Step::Torn,
         "обрывается",
         1},
        {"torn header", good.substr(0, 4), {}, SpoolReader::Step::Torn, "обрывается в заголовке", 0},
        {"garbage after the last",
         good + std::string(40, '\x5a'),
         {1, 2, 3},
         SpoolReader::Step::End,
         "повреждён с байта",
         1},
        {"not a spool", "hello world, not a spool file", {}, SpoolReader::Step::End, "не файл буфера", 0},
        {"replayed record (seq goes back)",
         good + EncodeSpoolRecord(records[0]),
         {1, 2, 3},
         SpoolReader::Step::End,
         "повреждён",
         1},
        {"empty", "", {}, SpoolReader::Step::End, "", 0},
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
        EXPECT_EQ(reader.LostRecords(), c.lost);
        uint64_t whole = kSpoolMagic.size();
        for (const uint64_t seq : seqs)
            whole += EncodeSpoolRecord(records[seq - 1]).size();
        if (!reader.NotASpool()) {
            EXPECT_EQ(reader.SkippedBytes(), c.bytes.size() - std::min<uint64_t>(whole, c.bytes.size()))
                << "every byte is a record's or counted";
        }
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
    // flushMs < 1: no flush thread, the test flushes (and so compacts) with FlushNow.
    void Open(int64_t cap = 1 << 30, int64_t segment = Spool::kSegmentBytes, int flushMs = Spool::kFlushIntervalMs)
    {
        spool_ = std::make_unique<Spool>(reports_.Sink());
        ASSERT_TRUE(spool_->Open(Folder(), cap, segment, flushMs));
    }
    void Reopen(int64_t cap = 1 << 30, int64_t segment = Spool::kSegmentBytes, int flushMs = Spool::kFlushIntervalMs)
    {
        spool_.reset();
        Open(cap, segment, flushMs);
    }
    std::string Folder() const { return dir_.Path() + "SPOOL/"; }
    std::vector<std::string> SegmentFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder()))
            if (entry.path().extension() == ".spool")
                names.push_back(entry.path().filename());
        return names;
    }
    bool Down(const std::string& sql) { return spool_->Accept(sql, 45000.25, true, queue_); }
    // Three records flushed and the spool closed, then half a record appended (a write cut by a
    // kill); the segment's path.
    static constexpr size_t kTornBytes = 20;
    std::string ThreeRecordsAndATornTail()
    {
        Open();
        for (int m = 1; m <= 3; ++m)
            EXPECT_TRUE(Down(Insert(m, m)));
        EXPECT_TRUE(spool_->FlushNow());
        spool_.reset();
        const auto files = SegmentFiles();
        if (files.size() != 1u) {
            ADD_FAILURE() << "one segment expected";
            return {};
        }
        const std::string path = Folder() + files[0];
        std::ofstream(path, std::ios::binary | std::ios::app)
            << EncodeSpoolRecord({99, SpoolKind::Other, 45000, "delete from pu1"}).substr(0, kTornBytes);
        return path;
    }

    TempFolder dir_{"orvex-spool"};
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
    for (const std::string& sql : {Update(1, 3), State("pu1_state", 1), Insert(2, 1), Update(2, 2),
                                   State("pu1_state", 2), State("pug_state", 1)})
        ASSERT_TRUE(Down(sql));
    ASSERT_TRUE(spool_->FlushNow());
    // A second flush: the UPDATEs of row 2 and of pu1_state supersede ones already on disk.
    for (const std::string& sql : {Update(2, 3), std::string("delete from pu1 where TIN < 0"), State("pu1_state", 3)})
        ASSERT_TRUE(Down(sql));
    ASSERT_TRUE(spool_->FlushNow());
    Reopen();
    EXPECT_TRUE(spool_->Active()) << "a spool that holds records takes everything behind them";
    EXPECT_EQ(Drain(*spool_),
              (std::vector<std::string>{Insert(1, 1), Update(1, 3), Insert(2, 1), State("pug_state", 1), Update(2, 3),
                                        "delete from pu1 where TIN < 0", State("pu1_state", 3)}));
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
    EXPECT_EQ(Drain(*spool_),
              (std::vector<std::string>{Insert(1, 1), Insert(2, 2), Insert(3, 3), Insert(4, 4), Insert(4, 4)}));
}

// Caught up with the disk, the back-fill takes the last records from memory; a lost connection
// rolls that chunk back. Newer records written meanwhile never put it out of reach.
TEST_F(SpoolStore, AChunkRolledBackAfterTheBackFillCaughtUpComesBeforeNewerRecords)
{
    Open();
    ASSERT_TRUE(Down(Insert(1, 1)));
    ASSERT_TRUE(Down(Insert(2, 2)));
    ASSERT_TRUE(spool_->FlushNow());
    SpoolRecord record;
    ASSERT_TRUE(spool_->Next(record));
    ASSERT_TRUE(spool_->Next(record));
    EXPECT_FALSE(spool_->Next(record));
    spool_->Commit();
    ASSERT_TRUE(Down(Insert(3, 3)));
    ASSERT_TRUE(Down(Insert(4, 4)));
    ASSERT_TRUE(spool_->Next(record));
    EXPECT_EQ(record.Text, Insert(3, 3));
    ASSERT_TRUE(spool_->Next(record));
    EXPECT_EQ(record.Text, Insert(4, 4));
    spool_->Rollback();
    ASSERT_TRUE(Down(Insert(5, 5)));
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(3, 3), Insert(4, 4), Insert(5, 5)}));
    EXPECT_EQ(spool_->Depth(), 0);
}

// Active again right after the back-fill ended, while the last segment is still open: what the
// queue held goes first.
TEST_F(SpoolStore, ASpoolActiveAgainRightAfterItsBackFillKeepsTheQueueFirst)
{
    Open();
    ASSERT_TRUE(Down(Insert(1, 1)));
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_EQ(Drain(*spool_), std::vector<std::string>{Insert(1, 1)});
    ASSERT_FALSE(spool_->Active());
    ASSERT_TRUE(spool_->Accept(Insert(2, 2), 45000.0, false, queue_));
    ASSERT_TRUE(spool_->Accept(Insert(3, 3), 45000.0, false, queue_));
    ASSERT_EQ(queue_.Count(), 2);
    ASSERT_TRUE(spool_->TakeQueue(queue_, 45000.1)); // the connection was lost
    ASSERT_TRUE(Down(Insert(4, 4)));
    ASSERT_TRUE(spool_->FlushNow());
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(2, 2), Insert(3, 3), Insert(4, 4)}));
}

// What a kill leaves: the files as they are (the spool still open).
void CopyFolder(const std::string& from, const std::string& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy_file(entry.path(), to + entry.path().filename().string());
}

TEST_F(SpoolStore, AKillDuringAChunkLosesNoRecordThatWasFlushed)
{
    Open();
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(Down(Insert(m, m)));
    ASSERT_TRUE(spool_->FlushNow());
    SpoolRecord record;
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(spool_->Next(record));
    spool_->Commit();
    ASSERT_TRUE(spool_->PersistPosition(true));
    // A chunk from memory, still running (a server that does not answer) when the flush comes.
    ASSERT_TRUE(Down(Insert(4, 4)));
    ASSERT_TRUE(Down(Insert(5, 5)));
    ASSERT_TRUE(spool_->Next(record));
    ASSERT_TRUE(spool_->Next(record));
    ASSERT_TRUE(spool_->FlushNow());
    const std::string copy = dir_.Path() + "KILLED/";
    CopyFolder(Folder(), copy);
    Spool after(reports_.Sink());
    ASSERT_TRUE(after.Open(copy, 1 << 30));
    EXPECT_EQ(after.Depth(), 2);
    EXPECT_EQ(Drain(after), (std::vector<std::string>{Insert(4, 4), Insert(5, 5)}));
}

TEST_F(SpoolStore, PastTheCapTheOldestGoWithTheirCountInAnErrorEvent)
{
    constexpr int64_t kSegment = 16 * 1024;
    constexpr int64_t kCap = 64 * 1024;
    Open(kCap, kSegment);
    const std::string padding(200, 'x');
    constexpr int kRows = 1000; // about 300 KiB of minute rows, none superseding another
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

// Every record of the segment files as they are now.
std::vector<std::string> OnDisk(const std::string& folder)
{
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".spool")
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        SpoolReader reader(fd, entry.path(), [](const std::string&) {});
        SpoolRecord record;
        while (reader.Next(record) == SpoolReader::Step::Record)
            texts.push_back(record.Text);
        ::close(fd);
    }
    return texts;
}

bool Has(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Minute rows as the units write them: an INSERT, an UPDATE a second, and now and then a last
// UPDATE after the next minute began. Compaction drops superseded UPDATEs from sealed segments,
// never an INSERT or the last UPDATE of a row, neither on disk nor in what the back-fill gets, also
// with a chunk rolled back in between.
TEST_F(SpoolStore, CompactionKeepsEveryInsertAndTheLastUpdateOfEachRow)
{
    constexpr int kMinutes = 20;
    constexpr int kUpdates = 15;
    Open(1 << 30, 2048, 0);
    std::vector<std::string> pushed;
    std::map<int, std::string> lastUpdate;
    int sinceFlush = 0;
    bool rolledBack = false;
    const auto push = [&](const std::string& sql) {
        ASSERT_TRUE(Down(sql));
        pushed.push_back(sql);
        if (++sinceFlush == 1) { // no batch to coalesce in: only compaction drops
            ASSERT_TRUE(spool_->FlushNow());
            sinceFlush = 0;
        }
    };
    for (int m = 0; m < kMinutes; ++m) {
        push(Insert(m, 0));
        if (m > 0 && m % 3 == 0) {
            push(Update(m - 1, 99)); // the previous minute's last word comes late
            lastUpdate[m - 1] = Update(m - 1, 99);
        }
        for (int v = 1; v <= kUpdates; ++v) {
            push(Update(m, v));
            if (lastUpdate[m] != Update(m, 99))
                lastUpdate[m] = Update(m, v);
        }
        if (m == kMinutes / 2 && !rolledBack) {
            // A chunk taken and rolled back: what it handed out is kept as it is.
            SpoolRecord record;
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE(spool_->Next(record));
            spool_->Rollback();
            rolledBack = true;
        }
    }
    ASSERT_TRUE(spool_->FlushNow());
    ASSERT_TRUE(spool_->FlushNow());
    const std::vector<std::string> disk = OnDisk(Folder());
    EXPECT_LT(disk.size(), pushed.size() / 2) << "sealed segments were compacted";
    for (int m = 0; m < kMinutes; ++m) {
        EXPECT_TRUE(Has(disk, Insert(m, 0))) << m;
        EXPECT_TRUE(Has(disk, lastUpdate[m])) << m;
    }
    Reopen(1 << 30, 2048, 0);
    const std::vector<std::string> drained = Drain(*spool_);
    for (int m = 0; m < kMinutes; ++m) {
        const auto insert = std::find(drained.begin(), drained.end(), Insert(m, 0));
        const auto last = std::find(drained.begin(), drained.end(), lastUpdate[m]);
        ASSERT_NE(insert, drained.end()) << m;
        ASSERT_NE(last, drained.end()) << m;
        EXPECT_LT(insert, last) << m;
        // Nothing of the row after its last UPDATE.
        for (auto it = last + 1; it != drained.end(); ++it)
            EXPECT_EQ(it->find("WHERE RecMoment='" + Minute(m) + "'"), std::string::npos) << *it;
    }
    EXPECT_EQ(spool_->DroppedCount(), 0);
}

// A cap of 1 MiB with the default segment size: the segment shrinks so the cap drops sealed,
// compacted segments, never the one being written. Twenty minutes of six units fit.
TEST_F(SpoolStore, ASmallCapKeepsEveryMinuteRow)
{
    Open(1 << 20);
    constexpr size_t kRow = 1500; // about the size of a flotation minute row
    const char* tables[] = {"pu1", "pu2", "pu3", "pu4", "pug", "pkn"};
    for (int m = 0; m < 20; ++m)
        for (int second = 0; second < 60; second += 10) {
            for (const char* table : tables)
                ASSERT_TRUE(Down(second == 0 ? BigInsert(table, m, kRow) : BigUpdate(table, m, second, kRow)));
            ASSERT_TRUE(spool_->FlushNow());
        }
    EXPECT_EQ(spool_->DroppedCount(), 0);
    EXPECT_FALSE(reports_.Any("переполнен"));
    EXPECT_LE(spool_->DiskBytes(), 1 << 20);
    const std::vector<std::string> drained = Drain(*spool_);
    for (int m = 0; m < 20; ++m)
        for (const char* table : tables) {
            EXPECT_TRUE(Has(drained, BigInsert(table, m, kRow))) << table << m;
            EXPECT_TRUE(Has(drained, BigUpdate(table, m, 50, kRow))) << table << m;
        }
}

// A cap drop counts what is lost, not UPDATEs whose row a newer one still carries.
TEST_F(SpoolStore, TheCapCountsOnlyRecordsLost)
{
    constexpr int64_t kCap = 64 * 1024;
    Open(kCap, 16 * 1024, 0);
    // Each row's UPDATE three times over: the first ones are superseded only after their segment
    // was sealed and compacted, so the cap finds them there.
    for (int v = 1; v <= 3; ++v)
        for (int m = 0; m < 60; ++m) {
            ASSERT_TRUE(Down(BigUpdate("pu1", m, v, 400)));
            ASSERT_TRUE(spool_->FlushNow());
        }
    EXPECT_LE(spool_->DiskBytes(), kCap);
    EXPECT_EQ(spool_->DroppedCount(), 0);
    EXPECT_FALSE(reports_.Any("переполнен"));
    std::vector<std::string> expected;
    for (int m = 0; m < 60; ++m)
        expected.push_back(BigUpdate("pu1", m, 3, 400));
    EXPECT_EQ(Drain(*spool_), expected);
}

TEST_F(SpoolStore, ASecondSpoolOnTheSameFolderIsRefusedWithAnEvent)
{
    Open();
    Spool second(reports_.Sink());
    EXPECT_FALSE(second.Open(Folder(), 1 << 30));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.State(), SpoolState::CouldNotOpen);
    EXPECT_TRUE(reports_.Any("занята другим процессом"));
    // Not open: its pushes go to the queue, never into the folder.
    ASSERT_TRUE(second.Accept(Insert(1, 1), 45000.0, true, queue_));
    EXPECT_EQ(queue_.Count(), 1);
    spool_.reset();
    EXPECT_TRUE(second.Open(Folder(), 1 << 30));
    EXPECT_EQ(second.State(), SpoolState::Ok);
}

TEST_F(SpoolStore, LeftoversOfAKilledWriteAreRemovedAtOpen)
{
    fs::create_directories(Folder());
    WriteFileBytes(Folder() + ".position-a1B2c3", "17\n");
    WriteFileBytes(Folder() + "0000000000000001.spool.compact", std::string(kSpoolMagic));
    WriteFileBytes(Folder() + "notes.txt", "the operator's");
    Open();
    EXPECT_FALSE(fs::exists(Folder() + ".position-a1B2c3"));
    EXPECT_FALSE(fs::exists(Folder() + "0000000000000001.spool.compact"));
    EXPECT_TRUE(fs::exists(Folder() + "notes.txt"));
}

// A folder this user cannot write (a read-only mount, other rights): its records are read and
// written back all the same, nothing in it is cut or removed. As root the check runs as nobody.
TEST_F(SpoolStore, AFolderThatCannotBeWrittenIsReadAsItIs)
{
    const std::string path = ThreeRecordsAndATornTail();
    ASSERT_FALSE(path.empty());
    const std::string before = ReadFileBytes(path);
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0555), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::string folder = Folder();
    const auto check = [&folder] {
        std::vector<std::string> events;
        Spool spool([&events](const std::string& text) { events.push_back(text); });
        if (!spool.Open(folder, 1 << 30))
            return 1;
        if (spool.Depth() != 3)
            return 2;
        if (Drain(spool) != std::vector<std::string>{Insert(1, 1), Insert(2, 2), Insert(3, 3)})
            return 3;
        const auto said = [&events](const char* part) {
            return std::any_of(events.begin(), events.end(),
                               [part](const std::string& text) { return text.find(part) != std::string::npos; });
        };
        return said("только для чтения") ? 0 : 4;
    };
    EXPECT_EQ(root ? AsNobody(check) : check(), 0);
    ::chmod(Folder().c_str(), 0700);
    EXPECT_EQ(ReadFileBytes(path), before) << "not cut";
}

// A segment written in this run and damaged afterwards: the back-fill steps over the damage,
// reports and counts it once, and still ends.
TEST_F(SpoolStore, DamageInASegmentOfThisRunIsSteppedOverCountedAndTheBackFillEnds)
{
    Open(1 << 30, 256, 0); // a segment seals after two records
    for (int m = 1; m <= 4; ++m) {
        ASSERT_TRUE(Down(Insert(m, m)));
        ASSERT_TRUE(spool_->FlushNow());
    }
    ASSERT_GE(SegmentFiles().size(), 2u);
    for (const auto& name : SegmentFiles()) {
        std::string bytes = ReadFileBytes(Folder() + name);
        if (const size_t at = bytes.find(Minute(2)); at != std::string::npos) {
            bytes[at + 3] ^= 0x01;
            WriteFileBytes(Folder() + name, bytes);
        }
    }
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(1, 1), Insert(3, 3), Insert(4, 4)}));
    EXPECT_FALSE(spool_->Active());
    EXPECT_EQ(spool_->DamagedRecords(), 1);
    EXPECT_TRUE(reports_.Any("повреждён с байта"));
}

std::string MetricLine(const std::string& text, const std::string& name)
{
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The status file's spool lines and the receive control page's spool line after each failure: a
// disk that refuses, damage found, a folder another process holds.
TEST_F(SpoolStore, TheStatusFileShowsTheSpoolsStateAndLosses)
{
    Open();
    EXPECT_EQ(MetricLine(SpoolMetrics(*spool_, 45000.5), "orvex_service_spool_state{state=\"ok\"}"),
              "orvex_service_spool_state{state=\"ok\"} 1");
    for (int m = 1; m <= 3; ++m)
        ASSERT_TRUE(Down(Insert(m, m)));
    {
        FileSizeLimit full(64);
        EXPECT_FALSE(spool_->FlushNow());
    }
    std::string text = SpoolMetrics(*spool_, 45000.5);
    EXPECT_EQ(MetricLine(text, "orvex_service_spool_state{state=\"refusing_disk\"}"),
              "orvex_service_spool_state{state=\"refusing_disk\"} 1");
    EXPECT_EQ(MetricLine(text, "orvex_service_spool_state{state=\"ok\"}"), "orvex_service_spool_state{state=\"ok\"} 0");
    EXPECT_EQ(SpoolLineText(*spool_).substr(SpoolLineText(*spool_).find(';')), "; диск не принимает запись");
    ASSERT_TRUE(spool_->FlushNow());
    spool_.reset();
    // A flipped byte in the second record.
    const std::string path = Folder() + SegmentFiles().at(0);
    std::string bytes = ReadFileBytes(path);
    bytes[bytes.find(Minute(2)) + 3] ^= 0x01;
    WriteFileBytes(path, bytes);
    Open();
    text = SpoolMetrics(*spool_, 45000.5);
    EXPECT_EQ(MetricLine(text, "orvex_service_spool_state{state=\"ok\"}"), "orvex_service_spool_state{state=\"ok\"} 1");
    EXPECT_EQ(MetricLine(text, "orvex_service_spool_damaged_records_total"),
              "orvex_service_spool_damaged_records_total 1");
    EXPECT_EQ(MetricLine(text, "orvex_service_spool_damaged_bytes_total"),
              "orvex_service_spool_damaged_bytes_total " +
                  std::to_string(EncodeSpoolRecord({2, SpoolKind::MinuteInsert, 0, Insert(2, 2)}).size()));
    EXPECT_EQ(MetricLine(text, "orvex_service_spool_dropped_total"), "orvex_service_spool_dropped_total 0");
    EXPECT_NE(SpoolLineText(*spool_).find("; потеряно при повреждении: 1 зап., "), std::string::npos)
        << SpoolLineText(*spool_);
    Spool locked(reports_.Sink());
    EXPECT_FALSE(locked.Open(Folder(), 1 << 30));
    EXPECT_EQ(MetricLine(SpoolMetrics(locked, 45000.5), "orvex_service_spool_state{state=\"could_not_open\"}"),
              "orvex_service_spool_state{state=\"could_not_open\"} 1");
    EXPECT_EQ(SpoolLineText(locked), "Буфер SPOOL: пуст; не открыт (папка недоступна или занята)");
    EXPECT_EQ(SpoolLineText(Spool(reports_.Sink())), "Буфер SPOOL: выключен");
}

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
    const std::string path = ThreeRecordsAndATornTail();
    ASSERT_FALSE(path.empty());
    const auto size = fs::file_size(path);
    Open();
    EXPECT_TRUE(reports_.Any("обрывается"));
    EXPECT_EQ(fs::file_size(path), size - kTornBytes);
    ASSERT_TRUE(Down(Insert(4, 4)));
    EXPECT_EQ(Drain(*spool_), (std::vector<std::string>{Insert(1, 1), Insert(2, 2), Insert(3, 3), Insert(4, 4)}));
}

} // namespace
} // namespace orvex::test
