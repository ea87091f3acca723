/*
 * Keeps SQL statements on disk while the database is down or the queue refuses them. Accept and
 * AcceptAll send statements to the SqlQueue until the spool is active; after that they number each
 * statement with a seq and hold it in pending_. The flush thread, FlushNow or Close writes pending
 * records to segment files named by their first seq, then removes segments the persisted position
 * covers, compacts sealed segments and deletes the oldest past the byte cap. A reader walks the
 * spool through Look, OpenSegment, CloseSegment, SegmentUnchanged and Exhausted, and moves it on
 * with MarkTaken, MarkDone and PersistPosition until FinishIfDrained makes the spool inactive.
 * mutex_ guards the shared maps and counters, flushMutex_ lets only one flush run at a time, and
 * Open must come before everything else.
 */
#include "SpoolWriter.h"

#include "FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace orvex {

namespace {

// The position file holds doneSeq_ as decimal text on its first line; Open reads it and
// PersistPosition replaces it.
const char* const kPositionName = "position";
const char* const kPositionTempPrefix = ".position-"; // ReplaceFile's temporary names
const char* const kSegmentSuffix = ".spool";
const char* const kCompactSuffix = ".compact";
// A segment name is this many lower-case hex digits of its first seq plus kSegmentSuffix, so the
// numeric keys of segments_ sort segments by seq.
constexpr size_t kSegmentNameDigits = 16;

// Reads errno when called, so callers build their message before close or unlink can change it.
std::string ErrnoText()
{
    return std::strerror(errno);
}

// Zero-padded lower-case hex: 255 gives 00000000000000ff, which ParseSegmentName reads back as
// 255.
std::string Hex16(uint64_t value)
{
    char text[kSegmentNameDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// "<16 hex digits>.spool" -> its name seq.
bool ParseSegmentName(const std::string& name, uint64_t& seq)
{
    // Only exactly 16 digits plus the suffix count as a segment: 00000000000000ff.spool gives 255,
    // while upper-case digits or any other length are skipped and left in the folder.
    if (name.size() != kSegmentNameDigits + std::strlen(kSegmentSuffix) || !name.ends_with(kSegmentSuffix))
        return false;
    seq = 0;
    for (size_t i = 0; i < kSegmentNameDigits; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        seq = seq * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

// The record's encoded size: 8 bytes of length and CRC, 17 of seq, kind and moment, then the text,
// so a 100-byte statement holds 125. pendingBytes_ adds and subtracts exactly this amount.
int64_t HeldBytes(const SpoolRecord& record)
{
    return static_cast<int64_t>(record.Text.size() + kSpoolRecordHead + kSpoolBodyHead);
}

// A record as compaction and the cap need it: its seq, its supersede key, and bytes that can be
// copied unchanged into a rewritten segment.
struct ReadRecord {
    uint64_t Seq;
    std::string Key;
    std::string Bytes;
};

struct SegmentRecords {
    std::vector<ReadRecord> Records;
    uint64_t Skipped = 0; // the reader's damage counts
    uint64_t Lost = 0;
};

// Every readable record of a segment file with its key and encoded bytes.
SegmentRecords ReadSegment(const std::string& path, const SpoolReader::Report& report)
{
    SegmentRecords out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened yields no records and no report.
    if (fd < 0)
        return out;
    SpoolReader reader(fd, path, report);
    SpoolRecord record;
    // Stops at End or Torn; stretches the reader stepped over show only in the two counts.
    while (reader.Next(record) == SpoolReader::Step::Record)
        out.Records.push_back({record.Seq, SupersedeKeyOf(record), EncodeSpoolRecord(record)});
    out.Skipped = reader.SkippedBytes();
    out.Lost = reader.LostRecords();
    ::close(fd);
    return out;
}

// Discards reports, for segments whose damage was already told and counted or is not to be
// counted.
void Silent(const std::string&) {}

// Writes magic + bytes into a new file at path and syncs it.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& error)
{
    // O_TRUNC overwrites any leftover file of the same name; mode 0600 gives access to the owner
    // only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "не создаётся " + path + ": " + ErrnoText();
        return false;
    }
    // The magic goes first so the file parses as a segment, and fdatasync completes before the
    // caller registers or renames the file.
    const bool ok = WriteAll(fd, kSpoolMagic) && WriteAll(fd, bytes) && ::fdatasync(fd) == 0;
    if (!ok)
        error = "не записывается " + path + ": " + ErrnoText();
    ::close(fd);
    // A failed write leaves no partial file behind.
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// Concatenates the records in batch order; callers build batches from pending_ in seq order, which
// a segment's records must follow.
std::string Encode(const std::vector<SpoolWriter::RecordPtr>& batch)
{
    std::string bytes;
    for (const auto& record : batch)
        bytes += EncodeSpoolRecord(*record);
    return bytes;
}

} // namespace

SpoolWriter::SpoolWriter(Report report) : report_(std::move(report)) {}

// Close returns at once when the writer is not open.
SpoolWriter::~SpoolWriter()
{
    Close();
}

// After Open, folder_ ends in '/', so the path is the folder, the 16-digit name and .spool.
std::string SpoolWriter::SegmentPath(uint64_t name) const
{
    return folder_ + Hex16(name) + kSegmentSuffix;
}

// ---------------------------------------------------------------- open and close

bool SpoolWriter::Open(const std::string& folder, int64_t capBytes, int64_t segmentBytes, int flushIntervalMs)
{
    // Opening twice, or with a cap below one byte, fails without touching any state.
    if (open_ || capBytes < 1)
        return false;
    folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    capBytes_ = capBytes;
    // Segments are limited to the cap divided by kSegmentsPerCap, so the cap spans at least that
    // many segments; with a tiny cap the limit is still at least 1 byte.
    segmentBytes_ = std::max<int64_t>(1, std::min(segmentBytes, capBytes / kSegmentsPerCap));
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        report_("*** Буфер SPOOL: папка " + folder_ + " недоступна: " + error.message());
        // openFailed_ makes State report CouldNotOpen rather than Off.
        openFailed_ = true;
        return false;
    }
    if (!LockFolder()) {
        openFailed_ = true;
        return false;
    }
    // Every counter from an earlier opening is cleared, except the damage counters and dropped_,
    // which carry over.
    openFailed_ = false;
    pending_.clear();
    segments_.clear();
    reading_.clear();
    latest_.clear();
    pendingBytes_ = 0;
    depth_ = 0;
    diskBytes_ = 0;
    failed_ = positionFailed_ = false;
    doneSeq_ = 0;
    oldest_ = 0;
    // Temporary files from an interrupted run go before anything is read.
    CleanLeftovers();
    {
        std::ifstream position(folder_ + kPositionName);
        std::string text;
        // Without a position file doneSeq_ stays 0, so every record found is still to be written;
        // an unreadable first line also gives 0 and is reported.
        if (position && std::getline(position, text)) {
            std::istringstream parse(text);
            if (!(parse >> doneSeq_)) {
                doneSeq_ = 0;
                report_("*** Буфер SPOOL: файл позиции повреждён, буфер пишется с начала");
            }
        }
    }
    // Matches the file just read, so PersistPosition skips writing until MarkDone moves doneSeq_.
    persistedSeq_ = doneSeq_;
    std::map<uint64_t, std::string> found;
    // If the folder cannot be listed, error is set and no segments are found.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (uint64_t seq = 0; ParseSegmentName(name, seq))
            found[seq] = entry.path().string();
    }
    uint64_t maxSeq = doneSeq_;
    // found is ordered by seq, so only the newest file is scanned with last true and may be cut at
    // a torn tail.
    for (auto it = found.begin(); it != found.end(); ++it)
        if (ScanSegment(it->first, it->second, std::next(it) == found.end()))
            maxSeq = std::max(maxSeq, segments_[it->first].LastSeq);
    // Numbering continues after the highest seq in the position or on disk: position 40 and a
    // segment ending at 57 give 58.
    nextSeq_ = maxSeq + 1;
    frontNext_ = 0; // no room in front of records from an earlier run: nothing older exists
    takenSeq_ = doneSeq_;
    // Records left from an earlier run make the spool active, so new statements are spooled behind
    // them instead of reaching the queue first.
    active_ = depth_ > 0;
    open_ = true;
    stop_ = false;
    // With no interval no thread runs, and records are flushed only by FlushNow and Close.
    if (flushIntervalMs > 0)
        flusher_ = std::thread([this, flushIntervalMs] { FlushLoop(flushIntervalMs); });
    return true;
}

// One process per folder: a second one would cut the segments the first is writing.
bool SpoolWriter::LockFolder()
{
    // The flock below lives as long as folderFd_, which Close closes.
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        report_("*** Буфер SPOOL: папка " + folder_ + " не открывается: " + ErrnoText());
        return false;
    }
    if (::flock(folderFd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    // EWOULDBLOCK means another process holds the lock; any other errno is reported as a failure
    // to lock.
    const bool busy = errno == EWOULDBLOCK;
    report_("*** Буфер SPOOL: папка " + folder_ +
            (busy ? " занята другим процессом; буфер не открыт" : " не блокируется: " + ErrnoText()));
    ::close(folderFd_);
    folderFd_ = -1;
    return false;
}

// A compaction or a position write cut off by a kill leaves its temporary file.
void SpoolWriter::CleanLeftovers()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(kCompactSuffix) || name.starts_with(kPositionTempPrefix))
            std::filesystem::remove(entry.path(), error);
    }
}

// Adds one segment found at start; false when it holds nothing to keep (then it is removed).
bool SpoolWriter::ScanSegment(uint64_t name, const std::string& path, bool last)
{
    // The newest may end in a torn record, cut off here; a folder that cannot be written is read
    // as it is.
    bool readOnly = !last;
    int fd = ::open(path.c_str(), last ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    // Only the newest file is opened for writing; if permissions or a read-only file system forbid
    // that, it is still read, but a torn tail is not cut.
    if (fd < 0 && last && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        readOnly = true;
        report_("*** Буфер SPOOL: " + path + " только для чтения: записи читаются, файл не изменяется");
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        report_("*** Буфер SPOOL: не читается " + path + ": " + ErrnoText());
        return false;
    }
    SpoolReader reader(fd, path, report_);
    Segment segment;
    segment.Path = path;
    segment.Checked = true;
    SpoolRecord record;
    SpoolReader::Step step;
    // Each good record widens the segment's seq range, but only records past doneSeq_ count in
    // depth_ and latest_, and the first of those sets oldest_.
    while ((step = reader.Next(record)) == SpoolReader::Step::Record) {
        if (segment.Records++ == 0)
            segment.FirstSeq = record.Seq;
        segment.LastSeq = record.Seq;
        if (record.Seq <= doneSeq_)
            continue;
        if (depth_++ == 0)
            oldest_ = record.Moment;
        if (const std::string key = SupersedeKeyOf(record); !key.empty())
            latest_[key] = std::max(latest_[key], record.Seq);
    }
    // Cutting at Offset() drops the torn record, so the next append follows the last whole record.
    if (step == SpoolReader::Step::Torn && !readOnly && ::ftruncate(fd, static_cast<off_t>(reader.Offset())) != 0)
        report_("*** Буфер SPOOL: не обрезается " + path + ": " + ErrnoText());
    damagedBytes_ += static_cast<int64_t>(reader.SkippedBytes());
    damagedRecords_ += static_cast<int64_t>(reader.LostRecords());
    // Offset() is where the last good record ends, so Bytes leaves out a torn tail.
    segment.Bytes = reader.Offset();
    ::close(fd);
    if (reader.NotASpool())
        return false; // not ours: left alone
    // A segment with no good records, or whose last record is at or below the position, is fully
    // written: position 57 removes a segment that ends at 57.
    if (segment.Records == 0 || segment.LastSeq <= doneSeq_) {
        std::error_code ignored; // a read-only folder keeps it; the position says it is done
        std::filesystem::remove(path, ignored);
        return false;
    }
    diskBytes_ += static_cast<int64_t>(segment.Bytes);
    segments_[name] = segment;
    return true;
}

void SpoolWriter::Close()
{
    if (!open_)
        return;
    {
        // stop_ is set under mutex_ so FlushLoop's wait predicate cannot miss it between its check
        // and its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable())
        flusher_.join();
    // The last flush runs on this thread after the flusher has exited, giving pending records a
    // final chance to reach disk.
    FlushOnce();
    // Taken so that a flush on another thread does not use activeFd_ while it is being closed.
    std::lock_guard flushLock(flushMutex_);
    if (activeFd_ >= 0)
        ::close(activeFd_);
    activeFd_ = -1;
    if (folderFd_ >= 0)
        ::close(folderFd_); // unlocks the folder
    folderFd_ = -1;
    open_ = false;
}

SpoolState SpoolWriter::State() const
{
    // Checked before open_, so a failed Open shows as CouldNotOpen although the writer is not
    // open.
    if (openFailed_)
        return SpoolState::CouldNotOpen;
    if (!open_)
        return SpoolState::Off;
    std::lock_guard lock(mutex_);
    // RefusingDisk lasts from a failed write until a flush succeeds; Accept refuses statements in
    // that time.
    return failed_ ? SpoolState::RefusingDisk : SpoolState::Ok;
}

// ---------------------------------------------------------------- accepting

bool SpoolWriter::RefuseLocked() const
{
    // The spool refuses when the last disk write failed or when memory holds more than
    // kMaxPendingBytes.
    return failed_ || pendingBytes_ > kMaxPendingBytes;
}

void SpoolWriter::ActivateLocked()
{
    if (active_)
        return;
    // Only when nothing is held past the reader's floor do seqs jump ahead by kFrontGap, leaving
    // room below for the queue's older entries. With done 10 and next 11, a gap G gives next 11+G
    // and frontNext_ 10+G.
    if (depth_ <= 0 && pending_.upper_bound(std::max(doneSeq_, takenSeq_)) == pending_.end()) {
        nextSeq_ = std::max(nextSeq_, std::max(doneSeq_, takenSeq_) + 1) + kFrontGap;
        frontNext_ = nextSeq_ - 1;
    }
    active_ = true;
    report_("--> База данных не принимает команды: запись в буфер SPOOL <---");
}

bool SpoolWriter::AppendLocked(const std::string& text, TDateTime moment)
{
    // The class gives both the kind and the supersede key.
    const StatementClass what = ClassifyStatement(text);
    auto record = std::make_shared<SpoolRecord>();
    record->Seq = nextSeq_++;
    record->Kind = what.Kind;
    record->Moment = moment;
    record->Text = text;
    std::string key = what.SupersedeKey();
    // nextSeq_ is never lowered, so this record is the newest of its key.
    if (!key.empty())
        latest_[key] = record->Seq;
    pendingBytes_ += HeldBytes(*record);
    const uint64_t seq = record->Seq;
    pending_.emplace(seq, Pending{std::move(record), std::move(key)});
    // The first record held, or any record while oldest_ is unset, sets oldest_.
    if (depth_++ <= 0 || oldest_ == 0)
        oldest_ = moment;
    return true;
}

void SpoolWriter::TakeQueueLocked(SqlQueue& queue, TDateTime moment)
{
    std::deque<SqlQueue::Entry> entries = queue.TakeAll();
    if (entries.empty())
        return;
    // There is room in front when all count seqs below frontNext_ stay above the floor: with floor
    // 10 and frontNext_ 10+G, up to G-1 entries fit. The first test keeps the subtraction from
    // wrapping.
    const uint64_t count = entries.size();
    // In front only above everything the reader has passed: below it they would never be read.
    if (frontNext_ < count || frontNext_ - count <= std::max(doneSeq_, takenSeq_)) {
        // No room in front (records of an earlier run are older anyway): behind them.
        for (const auto& entry : entries)
            AppendLocked(entry.text, moment);
        return;
    }
    // Walking backwards keeps the queue's order: three entries under frontNext_ 10+G get 8+G, 9+G
    // and 10+G, oldest first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto record = std::make_shared<SpoolRecord>();
        record->Seq = frontNext_--;
        record->Kind = ClassifyStatement(it->text).Kind;
        record->Moment = moment;
        record->Text = std::move(it->text);
        // Older than anything spooled: the newest of its key stays the newest.
        std::string key = SupersedeKeyOf(*record);
        if (!key.empty())
            latest_[key] = std::max(latest_[key], record->Seq);
        pendingBytes_ += HeldBytes(*record);
        const uint64_t seq = record->Seq;
        pending_.emplace(seq, Pending{std::move(record), std::move(key)});
    }
    // Queue entries get this call's moment, which may be earlier than the oldest record held.
    if (depth_ <= 0 || oldest_ == 0 || moment < oldest_)
        oldest_ = moment;
    depth_ += static_cast<int64_t>(count);
}

bool SpoolWriter::Accept(const std::string& text, TDateTime moment, bool databaseDown, SqlQueue& queue)
{
    std::lock_guard lock(mutex_);
    // When the spool is not open, the queue alone decides.
    if (!open_)
        return queue.Push(text);
    // While inactive, a statement goes to the queue if the database is up. If the database is down
    // or the queue refuses, the spool activates and first takes everything queued, so those
    // statements stay ahead of this one.
    if (!active_) {
        if (!databaseDown && queue.Push(text, false))
            return true;
        if (RefuseLocked()) {
            queue.CountRefusal();
            return false;
        }
        ActivateLocked();
        TakeQueueLocked(queue, moment);
    } else if (RefuseLocked()) {
        queue.CountRefusal();
        return false;
    }
    return AppendLocked(text, moment);
}

// Works like Accept for a batch; every text gets the same moment.
bool SpoolWriter::AcceptAll(const std::vector<std::string>& texts, TDateTime moment, bool databaseDown, SqlQueue& queue)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return queue.PushAll(texts);
    if (!active_) {
        if (!databaseDown && queue.PushAll(texts))
            return true;
        if (RefuseLocked())
            return false;
        ActivateLocked();
        TakeQueueLocked(queue, moment);
    } else if (RefuseLocked()) {
        return false;
    }
    for (const auto& text : texts)
        AppendLocked(text, moment);
    return true;
}

bool SpoolWriter::TakeQueue(SqlQueue& queue, TDateTime moment)
{
    std::lock_guard lock(mutex_);
    if (!open_ || RefuseLocked())
        return false;
    // An inactive spool with an empty queue has nothing to take and stays inactive.
    if (!active_ && queue.Count() == 0)
        return true;
    ActivateLocked();
    TakeQueueLocked(queue, moment);
    return true;
}

TDateTime SpoolWriter::OldestMoment() const
{
    std::lock_guard lock(mutex_);
    // 0 when nothing is held.
    return depth_ > 0 ? oldest_ : 0;
}

// ---------------------------------------------------------------- flush thread

void SpoolWriter::FlushLoop(int intervalMs)
{
    // mutex_ is held only while waiting; FlushOnce takes its own locks.
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Wakes once per interval, or at once when Close sets stop_.
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop_; });
        if (stop_)
            break;
        lock.unlock();
        FlushOnce();
        lock.lock();
    }
}

bool SpoolWriter::FlushNow()
{
    return open_ && FlushOnce();
}

bool SpoolWriter::IsOpenSegment(uint64_t name) const
{
    // Only the open segment can be appended to, so compaction and the cap pass it by.
    return activeFd_ >= 0 && name == activeName_;
}

// True when the key's newest seq is higher than seq; an empty key supersedes nothing.
bool SpoolWriter::SupersededLocked(uint64_t seq, const std::string& key) const
{
    if (key.empty())
        return false;
    const auto newest = latest_.find(key);
    return newest != latest_.end() && newest->second > seq;
}

bool SpoolWriter::FlushOnce()
{
    // One flush at a time. mutex_ is held only for the in-memory steps, so Accept does not wait on
    // disk writes.
    std::lock_guard flushLock(flushMutex_);
    // What is in memory, in seq order. Records stay there until they are on disk, so the reader
    // finds each of them in memory or in a segment at every moment.
    std::vector<RecordPtr> low;  // below the open segment's last seq: a segment of their own
    std::vector<RecordPtr> high; // appended to the open segment
    {
        std::lock_guard lock(mutex_);
        // With no open file everything goes to high, which starts a new segment.
        const uint64_t openLast = activeFd_ >= 0 ? segments_[activeName_].LastSeq : 0;
        for (auto it = pending_.begin(); it != pending_.end();) {
            const SpoolRecord& record = *it->second.Record;
            const std::string& key = it->second.Key;
            // Written already (handed out from memory and committed), or an UPDATE that a newer
            // one in memory supersedes and the reader has not seen: never needed on disk.
            const bool done = record.Seq <= doneSeq_;
            // Dropped only above takenSeq_, because the reader may hold a handed-out record, and
            // only while the newer record is still in memory and so still to be written. at()
            // cannot throw, since SupersededLocked found the key.
            const bool superseded = !done && record.Seq > takenSeq_ && SupersededLocked(record.Seq, key) &&
                                    pending_.count(latest_.at(key)) > 0;
            if (done || superseded) {
                pendingBytes_ -= HeldBytes(record);
                // Superseded records leave depth_ here; done ones are not counted again.
                if (superseded)
                    --depth_;
                it = pending_.erase(it);
                continue;
            }
            (record.Seq < openLast ? low : high).push_back(it->second.Record);
            ++it;
        }
    }
    // Both writes are tried even if the first fails; the records of a failed write stay in
    // pending_ for the next flush.
    const bool lowOk = low.empty() || WriteNewSegment(low);
    const bool highOk = high.empty() || AppendToActive(high);
    {
        std::lock_guard lock(mutex_);
        // Any flush where both writes succeed clears failed_, including a flush with nothing to
        // write.
        if (lowOk && highOk && failed_) {
            failed_ = false;
            report_("--> Буфер SPOOL: запись на диск восстановлена <---");
        }
    }
    // After each flush: drained segments go, then sealed ones are compacted, then the cap removes
    // the oldest.
    RemoveDrained();
    CompactSealed();
    EnforceCap();
    return lowOk && highOk;
}

void SpoolWriter::Fail(const std::string& text)
{
    std::lock_guard lock(mutex_);
    // Reported once per failure; later errors add nothing until a flush clears failed_.
    if (failed_)
        return;
    failed_ = true;
    report_("*** Буфер SPOOL: " + text + "; команды SQL не принимаются, пока диск не примет запись");
}

// The written records leave memory in the same lock that shows them on disk.
void SpoolWriter::Published(const std::vector<RecordPtr>& batch)
{
    // Erasing by seq subtracts bytes only for records still in pending_.
    for (const auto& record : batch)
        if (pending_.erase(record->Seq) > 0)
            pendingBytes_ -= HeldBytes(*record);
}

bool SpoolWriter::WriteNewSegment(const std::vector<RecordPtr>& batch)
{
    const std::string bytes = Encode(batch);
    // Named by its lowest seq, so it sorts before the open segment in segments_.
    const uint64_t name = batch.front()->Seq;
    const std::string path = SegmentPath(name);
    std::string error;
    // On failure the records stay in memory and failed_ is set.
    if (!WriteNewFile(path, bytes, error) || !SyncFolder(folder_, error)) {
        Fail(error);
        return false;
    }
    std::lock_guard lock(mutex_);
    Segment segment;
    segment.Path = path;
    segment.FirstSeq = name;
    segment.LastSeq = batch.back()->Seq;
    // Bytes includes the magic, matching the file's size.
    segment.Bytes = kSpoolMagic.size() + bytes.size();
    segment.Records = static_cast<int64_t>(batch.size());
    segments_[name] = segment;
    diskBytes_ += static_cast<int64_t>(segment.Bytes);
    Published(batch);
    return true;
}

bool SpoolWriter::AppendToActive(const std::vector<RecordPtr>& batch)
{
    // before is the size to cut back to if the write fails.
    uint64_t before = 0;
    if (activeFd_ >= 0) {
        std::lock_guard lock(mutex_);
        Segment& active = segments_[activeName_];
        // The limit is checked before appending, so a segment exceeds segmentBytes_ by less than
        // one batch.
        if (active.Bytes >= static_cast<uint64_t>(segmentBytes_)) {
            active.Sealed = true; // compacted by the next CompactSealed
            ::close(activeFd_);
            activeFd_ = -1;
        } else {
            before = active.Bytes;
        }
    }
    bool created = false;
    if (activeFd_ < 0) {
        // A new segment is named by the batch's first seq.
        const uint64_t name = batch.front()->Seq;
        const std::string path = SegmentPath(name);
        activeFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (activeFd_ < 0 || !WriteAll(activeFd_, kSpoolMagic)) {
            Fail("не создаётся " + path + ": " + ErrnoText());
            if (activeFd_ >= 0)
                ::close(activeFd_);
            activeFd_ = -1;
            ::unlink(path.c_str());
            return false;
        }
        activeName_ = name;
        before = kSpoolMagic.size();
        created = true;
        std::lock_guard lock(mutex_);
        Segment segment;
        segment.Path = path;
        segment.FirstSeq = name;
        segment.Bytes = before;
        segment.Sealed = false;
        segments_[name] = segment;
        diskBytes_ += static_cast<int64_t>(before);
    }
    const std::string bytes = Encode(batch);
    std::string error;
    // The folder is synced only for a file created in this call.
    if (!WriteAll(activeFd_, bytes) || ::fdatasync(activeFd_) != 0 || (created && !SyncFolder(folder_, error))) {
        Fail("не записывается " + SegmentPath(activeName_) + ": " + (error.empty() ? ErrnoText() : error));
        // Cut what was half written; when even that fails the next start cuts it.
        if (::ftruncate(activeFd_, static_cast<off_t>(before)) != 0 || ::lseek(activeFd_, 0, SEEK_END) < 0) {
            ::close(activeFd_);
            activeFd_ = -1;
            std::lock_guard lock(mutex_);
            // A file that cannot be cut back is closed and sealed, so the next flush starts a new
            // segment instead of appending after half a record.
            segments_[activeName_].Sealed = true;
        }
        return false;
    }
    std::lock_guard lock(mutex_);
    Segment& active = segments_[activeName_];
    active.Bytes += bytes.size();
    active.LastSeq = batch.back()->Seq;
    active.Records += static_cast<int64_t>(batch.size());
    diskBytes_ += static_cast<int64_t>(bytes.size());
    Published(batch);
    return true;
}

// Segments whose records are all written, as far as the position file knows.
void SpoolWriter::RemoveDrained()
{
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        for (auto it = segments_.begin(); it != segments_.end();) {
            // Compared with persistedSeq_, not doneSeq_: a segment is unlinked only once the
            // position file holds a seq at or past its last record.
            if (it->second.LastSeq > persistedSeq_) {
                ++it;
                continue;
            }
            // The open segment can be drained too; its file is closed and the next flush starts a
            // new one.
            if (IsOpenSegment(it->first)) {
                ::close(activeFd_);
                activeFd_ = -1;
            }
            paths.push_back(it->second.Path);
            diskBytes_ -= static_cast<int64_t>(it->second.Bytes);
            it = segments_.erase(it);
        }
    }
    // Unlinked outside the lock; a reader that already opened one keeps reading through its
    // descriptor.
    for (const auto& path : paths)
        ::unlink(path.c_str());
}

// A sealed segment is rewritten once without the UPDATEs that a later one on disk supersedes,
// so an outage keeps its minute rows and not every second's UPDATE. A segment the reader has
// open and what it has handed out stay as they are.
void SpoolWriter::CompactSealed()
{
    // Handles one segment per pass and searches afresh under the lock each time, because segments_
    // can change while a file is read outside it.
    for (;;) {
        uint64_t name = 0;
        std::string path;
        bool checked = true;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, segment] : segments_)
                if (segment.Sealed && !segment.Compacted && reading_.count(key) == 0 && !IsOpenSegment(key)) {
                    name = key;
                    path = segment.Path;
                    checked = segment.Checked;
                    break;
                }
        }
        if (path.empty())
            return;
        // Damage in a segment scanned at Open was told then; damage in any other segment is
        // reported by this read.
        const SegmentRecords read = ReadSegment(path, checked ? SpoolReader::Report(Silent) : report_);
        std::string kept;
        int64_t removed = 0;
        int64_t keptCount = 0;
        uint64_t firstKept = 0;
        uint64_t lastKept = 0;
        {
            std::lock_guard lock(mutex_);
            // Records at or below the floor are always kept: the reader has handed them out, or
            // they are done.
            const uint64_t floor = std::max(doneSeq_, takenSeq_);
            for (const auto& record : read.Records) {
                // Unlike FlushOnce, a record goes here only when the newer record of its key is no
                // longer in pending_.
                const bool superseded = record.Seq > floor && SupersededLocked(record.Seq, record.Key) &&
                                        pending_.count(latest_.at(record.Key)) == 0;
                if (superseded) {
                    ++removed;
                    continue;
                }
                if (keptCount++ == 0)
                    firstKept = record.Seq;
                lastKept = record.Seq;
                kept += record.Bytes;
            }
        }
        const std::string temp = path + kCompactSuffix;
        std::string error;
        // Rewritten only when something goes and something stays; the copy goes to path.compact,
        // which Open deletes if a run is killed midway.
        const bool rewrite = removed > 0 && keptCount > 0 && WriteNewFile(temp, kept, error);
        std::lock_guard lock(mutex_);
        auto it = segments_.find(name);
        // The segment was removed while the lock was released, so the copy is discarded.
        if (it == segments_.end()) {
            if (rewrite)
                ::unlink(temp.c_str());
            continue;
        }
        it->second.Compacted = true; // once, or found nothing to drop
        if (!it->second.Checked && (read.Skipped > 0 || read.Lost > 0)) {
            it->second.Checked = true; // reported and counted here, not again by the reader
            damagedBytes_ += static_cast<int64_t>(read.Skipped);
            damagedRecords_ += static_cast<int64_t>(read.Lost);
        }
        // Every record is superseded and none is being read, so the whole file goes and depth_
        // drops by their number.
        if (removed > 0 && keptCount == 0 && reading_.count(name) == 0) {
            // Nothing of it is needed any more.
            diskBytes_ -= static_cast<int64_t>(it->second.Bytes);
            depth_ -= removed;
            segments_.erase(it);
            ::unlink(path.c_str());
            continue;
        }
        if (!rewrite)
            continue;
        // The reader may have opened it meanwhile: it reads the file as it was.
        if (reading_.count(name) > 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
            ::unlink(temp.c_str());
            continue;
        }
        // diskBytes_ moves by the difference in size, and the new Generation makes OpenSegment and
        // SegmentUnchanged reject views of the old file.
        diskBytes_ += static_cast<int64_t>(kSpoolMagic.size() + kept.size()) - static_cast<int64_t>(it->second.Bytes);
        it->second.Bytes = kSpoolMagic.size() + kept.size();
        it->second.Records = keptCount;
        it->second.FirstSeq = firstKept;
        it->second.LastSeq = lastKept;
        ++it->second.Generation;
        depth_ -= removed;
    }
}

// Past the cap the oldest sealed segments go; the records lost (not those a newer UPDATE held
// on supersedes) are counted and told in an error event. The segment being written never goes.
void SpoolWriter::EnforceCap()
{
    // Runs until the total fits the cap or only the open segment is left; the lowest name, holding
    // the oldest records, goes first.
    while (diskBytes_ > capBytes_) {
        uint64_t name = 0;
        std::string path;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, segment] : segments_)
                if (!IsOpenSegment(key)) {
                    name = key;
                    path = segment.Path;
                    break;
                }
        }
        if (path.empty())
            return;
        // Read without reports; damage found here is not counted.
        const SegmentRecords read = ReadSegment(path, Silent);
        int64_t removed = 0;
        int64_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = segments_.find(name);
            if (it == segments_.end())
                continue;
            // What the reader has handed out stays with its chunk.
            const uint64_t floor = std::max(doneSeq_, takenSeq_);
            for (const auto& record : read.Records) {
                // Only records past the floor count in removed, which leaves depth_.
                if (record.Seq <= floor)
                    continue;
                ++removed;
                // A superseded record leaves depth_ but is no loss, because a newer record of its
                // key carries it.
                if (SupersededLocked(record.Seq, record.Key))
                    continue;
                ++dropped;
                // If this record was its key's newest, the key is forgotten, so other records of
                // that key are no longer treated as superseded.
                if (auto newest = latest_.find(record.Key);
                    !record.Key.empty() && newest != latest_.end() && newest->second == record.Seq)
                    latest_.erase(newest);
            }
            diskBytes_ -= static_cast<int64_t>(it->second.Bytes);
            depth_ -= removed;
            segments_.erase(it);
        }
        ::unlink(path.c_str());
        // dropped_ totals the losses; only real losses are reported.
        dropped_ += dropped;
        if (dropped > 0)
            report_("*** Буфер SPOOL переполнен: удалено старейших записей: " + std::to_string(dropped));
    }
}

// ---------------------------------------------------------------- for the reader

void SpoolWriter::Look(uint64_t after, RecordPtr& pending, std::vector<SegmentView>& segments) const
{
    // Under one lock this gives the first in-memory record after after and every segment holding a
    // record past it; a record leaves memory only in the lock that registers its segment, so it
    // always appears in one of them.
    std::lock_guard lock(mutex_);
    const auto next = pending_.upper_bound(after);
    pending = next == pending_.end() ? nullptr : next->second.Record;
    segments.clear();
    for (const auto& [name, segment] : segments_) {
        if (segment.LastSeq <= after)
            continue;
        SegmentView view;
        view.Name = name;
        view.FirstSeq = segment.FirstSeq;
        view.LastSeq = segment.LastSeq;
        view.Bytes = segment.Bytes;
        view.Sealed = segment.Sealed;
        view.Generation = segment.Generation;
        view.Checked = segment.Checked;
        segments.push_back(view);
    }
}

int SpoolWriter::OpenSegment(const SegmentView& view)
{
    std::lock_guard lock(mutex_);
    auto it = segments_.find(view.Name);
    // A changed Generation means the file was rewritten since Look, so the view is refused with
    // -1.
    if (it == segments_.end() || it->second.Generation != view.Generation)
        return -1;
    const int fd = ::open(it->second.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // reading_ counts descriptors per segment; compaction skips a segment while its count is
        // above zero, until CloseSegment lowers it.
        ++reading_[view.Name];
        return fd;
    }
    // Lost with its file: what it held leaves the spool as damage.
    report_("*** Буфер SPOOL: не читается " + it->second.Path + ": " + ErrnoText());
    // Capped at depth_ so depth_ cannot go below zero: 7 records with depth_ 5 subtract 5.
    const int64_t held = std::min(it->second.Records, depth_.load());
    damagedRecords_ += held;
    damagedBytes_ += static_cast<int64_t>(it->second.Bytes);
    depth_ -= held;
    if (!it->second.Sealed) {
        it->second.LastSeq = 0; // the one being written: the flusher's later records still show
        it->second.Records = 0;
    } else {
        diskBytes_ -= static_cast<int64_t>(it->second.Bytes);
        segments_.erase(it);
    }
    return -1;
}

void SpoolWriter::CloseSegment(uint64_t name, int fd)
{
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (auto it = reading_.find(name); it != reading_.end() && --it->second <= 0)
        reading_.erase(it);
}

bool SpoolWriter::SegmentUnchanged(uint64_t name, int generation) const
{
    std::lock_guard lock(mutex_);
    const auto it = segments_.find(name);
    return it != segments_.end() && it->second.Generation == generation;
}

bool SpoolWriter::Superseded(uint64_t seq, const std::string& key) const
{
    std::lock_guard lock(mutex_);
    return SupersededLocked(seq, key);
}

void SpoolWriter::Exhausted(uint64_t name, int generation, uint64_t lastSeq)
{
    std::lock_guard lock(mutex_);
    // Damage found after the segment was written hid its last records: what is left ends here.
    if (auto it = segments_.find(name);
        it != segments_.end() && it->second.Generation == generation && it->second.Sealed)
        it->second.LastSeq = std::min(it->second.LastSeq, lastSeq);
}

// takenSeq_ only grows, while oldest_ takes the given moment whatever it was before.
void SpoolWriter::MarkTaken(uint64_t seq, TDateTime moment)
{
    std::lock_guard lock(mutex_);
    takenSeq_ = std::max(takenSeq_, seq);
    oldest_ = moment;
}

void SpoolWriter::MarkDone(uint64_t seq, const std::vector<std::string>& keys, int64_t count)
{
    std::lock_guard lock(mutex_);
    doneSeq_ = std::max(doneSeq_, seq);
    takenSeq_ = std::max(takenSeq_, doneSeq_);
    // A key whose newest seq is done supersedes nothing still to be written, so its entry goes;
    // keys with a newer record stay.
    for (const auto& key : keys)
        if (auto newest = latest_.find(key); !key.empty() && newest != latest_.end() && newest->second <= doneSeq_)
            latest_.erase(newest);
    depth_ -= count;
}

void SpoolWriter::Forget(int64_t count)
{
    // depth_ is read with load() elsewhere, so it is changed here without mutex_.
    depth_ -= count;
}

uint64_t SpoolWriter::DoneSeq() const
{
    std::lock_guard lock(mutex_);
    return doneSeq_;
}

bool SpoolWriter::FinishIfDrained()
{
    std::lock_guard lock(mutex_);
    // Drained when nothing in memory or on disk lies past doneSeq_; the spool then goes inactive,
    // and the next Accept may use the queue again.
    if (pending_.upper_bound(doneSeq_) != pending_.end())
        return false;
    for (const auto& [name, segment] : segments_)
        if (segment.LastSeq > doneSeq_)
            return false;
    active_ = false;
    depth_ = 0;
    oldest_ = 0;
    return true;
}

bool SpoolWriter::PersistPosition(bool sync)
{
    uint64_t done = 0;
    {
        std::lock_guard lock(mutex_);
        done = doneSeq_;
        // Returns true without writing when nothing changed since the last write.
        if (done == persistedSeq_)
            return true;
    }
    std::string error;
    // Written outside mutex_ with the value read above; a MarkDone in the meantime is saved by a
    // later call.
    const bool ok = ReplaceFile(folder_ + kPositionName, std::to_string(done) + "\n", 0600, sync, error);
    std::lock_guard lock(mutex_);
    if (!ok) {
        // Once, not every chunk: a folder that cannot be written stays so for a while.
        if (!std::exchange(positionFailed_, true))
            report_("*** Буфер SPOOL: позиция не записана: " + error);
        return false;
    }
    positionFailed_ = false;
    // max stops persistedSeq_ moving back if a slower call with an older value finishes last.
    persistedSeq_ = std::max(persistedSeq_, done);
    return true;
}

void SpoolWriter::NoteDamage(uint64_t bytes, uint64_t records)
{
    // Adds damage the reader found itself to the same counters that segment scans use.
    damagedBytes_ += static_cast<int64_t>(bytes);
    damagedRecords_ += static_cast<int64_t>(records);
}

} // namespace orvex
