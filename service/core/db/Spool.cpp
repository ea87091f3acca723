#include "Spool.h"

#include "FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace orvex {

namespace {

const char* const kPositionName = "position";
const char* const kSegmentSuffix = ".spool";
const char* const kCompactSuffix = ".compact";
constexpr size_t kSegmentNameDigits = 16;

std::string ErrnoText() { return std::strerror(errno); }

std::string Hex16(uint64_t value)
{
    char text[kSegmentNameDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// "<16 hex digits>.spool" -> its first seq.
bool ParseSegmentName(const std::string& name, uint64_t& firstSeq)
{
    if (name.size() != kSegmentNameDigits + std::strlen(kSegmentSuffix) || !name.ends_with(kSegmentSuffix))
        return false;
    firstSeq = 0;
    for (size_t i = 0; i < kSegmentNameDigits; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        firstSeq = firstSeq * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

// A new directory entry survives a power cut only once the folder is synced.
bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string KeyOf(const SpoolRecord& record)
{
    if (record.Kind != SpoolKind::MinuteUpdate && record.Kind != SpoolKind::State)
        return {};
    return ClassifyStatement(record.Text).SupersedeKey();
}

struct ReadRecord {
    uint64_t Seq;
    std::string Key;
    std::string Bytes;
};

// Every readable record of a segment file with its key and encoded bytes.
bool ReadSegment(const std::string& path, std::vector<ReadRecord>& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    SpoolReader reader(fd, path, [](const std::string&) {});
    SpoolRecord record;
    while (reader.Next(record) == SpoolReader::Step::Record)
        out.push_back({record.Seq, KeyOf(record), EncodeSpoolRecord(record)});
    ::close(fd);
    return true;
}

// Writes magic + bytes into a new file at path and syncs it.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "не создаётся " + path + ": " + ErrnoText();
        return false;
    }
    const bool ok = WriteAll(fd, kSpoolMagic) && WriteAll(fd, bytes) && ::fdatasync(fd) == 0;
    if (!ok)
        error = "не записывается " + path + ": " + ErrnoText();
    ::close(fd);
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

} // namespace

Spool::Spool(Report report) : report_(std::move(report)) {}

Spool::~Spool() { Close(); }

std::string Spool::SegmentPath(uint64_t firstSeq) const { return folder_ + Hex16(firstSeq) + kSegmentSuffix; }

// ---------------------------------------------------------------- open and close

bool Spool::Open(const std::string& folder, int64_t capBytes, int64_t segmentBytes)
{
    if (open_ || capBytes < 1)
        return false;
    folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    capBytes_ = capBytes;
    segmentBytes_ = segmentBytes;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        report_("*** Буфер SPOOL: папка " + folder_ + " недоступна: " + error.message());
        return false;
    }
    {
        std::ifstream position(folder_ + kPositionName);
        std::string text;
        if (position && std::getline(position, text)) {
            std::istringstream parse(text);
            if (!(parse >> doneSeq_)) {
                doneSeq_ = 0;
                report_("*** Буфер SPOOL: файл позиции повреждён, буфер пишется с начала");
            }
        }
    }
    persistedSeq_ = doneSeq_;
    std::map<uint64_t, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        uint64_t first = 0;
        if (name.ends_with(kCompactSuffix))
            std::filesystem::remove(entry.path(), error);  // a compaction that did not finish
        else if (ParseSegmentName(name, first))
            found[first] = entry.path().string();
    }
    uint64_t maxSeq = doneSeq_;
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (!ScanSegment(it->first, it->second, std::next(it) == found.end()))
            continue;
        maxSeq = std::max(maxSeq, segments_[it->first].LastSeq);
    }
    nextSeq_ = maxSeq + 1;
    durableSeq_ = maxSeq;
    frontNext_ = 0;  // no room in front of records from an earlier run: nothing older exists
    takenSeq_ = doneSeq_;
    active_ = depth_ > 0;
    open_ = true;
    stop_ = false;
    flusher_ = std::thread([this] { FlushLoop(); });
    return true;
}

// Adds one segment found at start; false when it holds nothing to keep (then it is removed).
bool Spool::ScanSegment(uint64_t firstSeq, const std::string& path, bool last)
{
    const int fd = ::open(path.c_str(), last ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_("*** Буфер SPOOL: не читается " + path + ": " + ErrnoText());
        return false;
    }
    SpoolReader reader(fd, path, report_);
    Segment segment;
    segment.Path = path;
    SpoolRecord record;
    SpoolReader::Step step;
    while ((step = reader.Next(record)) == SpoolReader::Step::Record) {
        segment.LastSeq = record.Seq;
        ++segment.Records;
        if (record.Seq <= doneSeq_)
            continue;
        if (depth_++ == 0)
            oldest_ = record.Moment;
        if (const std::string key = KeyOf(record); !key.empty())
            latest_[key] = std::max(latest_[key], record.Seq);
    }
    // A crash during a write leaves half a record at the end: cut it off.
    if (step == SpoolReader::Step::Torn && last && ::ftruncate(fd, static_cast<off_t>(reader.Offset())) != 0)
        report_("*** Буфер SPOOL: не обрезается " + path + ": " + ErrnoText());
    segment.Bytes = reader.Offset();
    ::close(fd);
    if (reader.NotASpool())
        return false;  // not ours: left alone
    if (segment.Records == 0 || segment.LastSeq <= doneSeq_) {
        std::filesystem::remove(path);
        return false;
    }
    diskBytes_ += static_cast<int64_t>(segment.Bytes);
    segments_[firstSeq] = segment;
    return true;
}

void Spool::Close()
{
    if (!open_)
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable())
        flusher_.join();
    FlushOnce();
    std::lock_guard flushLock(flushMutex_);
    if (activeFd_ >= 0)
        ::close(activeFd_);
    activeFd_ = -1;
    CloseCursor();
    open_ = false;
}

// ---------------------------------------------------------------- accepting

bool Spool::RefuseLocked() const { return failed_ || tailBytes_ > kMaxPendingBytes; }

void Spool::ActivateLocked()
{
    if (active_)
        return;
    if (depth_ <= 0 && front_.empty() && tail_.empty() && !frontWriting_ && !tailWriting_) {
        nextSeq_ = std::max(nextSeq_, doneSeq_ + 1) + kFrontGap;
        frontNext_ = nextSeq_ - 1;
    }
    active_ = true;
    report_("--> База данных не принимает команды: запись в буфер SPOOL <---");
}

bool Spool::AppendLocked(const std::string& text, TDateTime moment)
{
    const StatementClass what = ClassifyStatement(text);
    SpoolRecord record;
    record.Seq = nextSeq_++;
    record.Kind = what.Kind;
    record.Moment = moment;
    record.Text = text;
    if (const std::string key = what.SupersedeKey(); !key.empty())
        latest_[key] = record.Seq;
    tailBytes_ += static_cast<int64_t>(text.size() + kSpoolRecordHead + kSpoolBodyHead);
    tail_.push_back(std::move(record));
    if (depth_++ <= 0 || oldest_ == 0)
        oldest_ = moment;
    return true;
}

void Spool::TakeQueueLocked(SqlQueue& queue, TDateTime moment)
{
    std::deque<SqlQueue::Entry> entries = queue.TakeAll();
    if (entries.empty())
        return;
    const uint64_t count = entries.size();
    if (frontNext_ < count || frontNext_ - count <= doneSeq_) {
        // No room in front (records of an earlier run are older anyway): behind them.
        for (const auto& entry : entries)
            AppendLocked(entry.text, moment);
        return;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        SpoolRecord record;
        record.Seq = frontNext_--;
        record.Kind = ClassifyStatement(it->text).Kind;
        record.Moment = moment;
        record.Text = std::move(it->text);
        // Older than anything spooled: the newest of its key stays the newest.
        if (const std::string key = KeyOf(record); !key.empty())
            latest_.try_emplace(key, record.Seq);
        front_.push_front(std::move(record));
    }
    if (depth_ <= 0 || oldest_ == 0 || moment < oldest_)
        oldest_ = moment;
    depth_ += static_cast<int64_t>(count);
}

bool Spool::Accept(const std::string& text, TDateTime moment, bool databaseDown, SqlQueue& queue)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return queue.Push(text);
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

bool Spool::AcceptAll(const std::vector<std::string>& texts, TDateTime moment, bool databaseDown, SqlQueue& queue)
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

bool Spool::TakeQueue(SqlQueue& queue, TDateTime moment)
{
    std::lock_guard lock(mutex_);
    if (!open_ || RefuseLocked())
        return false;
    if (!active_ && queue.Count() == 0)
        return true;
    ActivateLocked();
    TakeQueueLocked(queue, moment);
    return true;
}

TDateTime Spool::OldestMoment() const
{
    std::lock_guard lock(mutex_);
    return depth_ > 0 ? oldest_ : 0;
}

// ---------------------------------------------------------------- flush thread

void Spool::FlushLoop()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs), [this] { return stop_; });
        if (stop_)
            break;
        lock.unlock();
        FlushOnce();
        lock.lock();
    }
}

bool Spool::FlushNow() { return open_ && FlushOnce(); }

// Of the UPDATEs of one key in the batch only the last is written.
void Spool::CoalesceBatch(std::deque<SpoolRecord>& batch)
{
    std::unordered_map<std::string, uint64_t> last;
    std::vector<std::string> keys(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        keys[i] = KeyOf(batch[i]);
        if (!keys[i].empty())
            last[keys[i]] = batch[i].Seq;
    }
    std::deque<SpoolRecord> kept;
    for (size_t i = 0; i < batch.size(); ++i)
        if (keys[i].empty() || last[keys[i]] == batch[i].Seq)
            kept.push_back(std::move(batch[i]));
    depth_ -= static_cast<int64_t>(batch.size() - kept.size());
    batch.swap(kept);
}

bool Spool::FlushOnce()
{
    std::lock_guard flushLock(flushMutex_);
    std::deque<SpoolRecord> front;
    std::deque<SpoolRecord> tail;
    {
        std::lock_guard lock(mutex_);
        front.swap(front_);
        tail.swap(tail_);
        tailBytes_ = 0;
        frontWriting_ = !front.empty();
        tailWriting_ = !tail.empty();
    }
    CoalesceBatch(tail);
    const bool frontOk = front.empty() || WriteFrontSegment(front);
    const bool tailOk = tail.empty() || AppendToActive(tail);
    {
        std::lock_guard lock(mutex_);
        if (!frontOk) {
            // Records put in front meanwhile are older still: keep seq order.
            front_.insert(front_.end(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
            std::sort(front_.begin(), front_.end(), [](const auto& a, const auto& b) { return a.Seq < b.Seq; });
        }
        if (!tailOk) {
            for (const auto& record : tail)
                tailBytes_ += static_cast<int64_t>(record.Text.size() + kSpoolRecordHead + kSpoolBodyHead);
            tail_.insert(tail_.begin(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
        }
        frontWriting_ = false;
        tailWriting_ = false;
        if (frontOk && tailOk && failed_) {
            failed_ = false;
            report_("--> Буфер SPOOL: запись на диск восстановлена <---");
        }
    }
    RemoveDrained();
    CompactSealed();
    EnforceCap();
    return frontOk && tailOk;
}

void Spool::Fail(const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (failed_)
        return;
    failed_ = true;
    report_("*** Буфер SPOOL: " + text + "; команды SQL не принимаются, пока диск не примет запись");
}

bool Spool::WriteFrontSegment(const std::deque<SpoolRecord>& batch)
{
    std::string bytes;
    for (const auto& record : batch)
        bytes += EncodeSpoolRecord(record);
    const std::string path = SegmentPath(batch.front().Seq);
    std::string error;
    if (!WriteNewFile(path, bytes, error) || !SyncFolder(folder_)) {
        Fail(error.empty() ? "папка " + folder_ + " не синхронизируется: " + ErrnoText() : error);
        return false;
    }
    std::lock_guard lock(mutex_);
    Segment segment;
    segment.Path = path;
    segment.LastSeq = batch.back().Seq;
    segment.Bytes = kSpoolMagic.size() + bytes.size();
    segment.Records = static_cast<int64_t>(batch.size());
    segments_[batch.front().Seq] = segment;
    diskBytes_ += static_cast<int64_t>(segment.Bytes);
    ++frontGeneration_;
    return true;
}

bool Spool::AppendToActive(const std::deque<SpoolRecord>& batch)
{
    uint64_t before = 0;
    if (activeFd_ >= 0) {
        std::lock_guard lock(mutex_);
        Segment& active = segments_[activeFirst_];
        if (active.Bytes >= static_cast<uint64_t>(segmentBytes_)) {
            active.Sealed = true;  // compacted by the next CompactSealed
            ::close(activeFd_);
            activeFd_ = -1;
        } else {
            before = active.Bytes;
        }
    }
    bool created = false;
    if (activeFd_ < 0) {
        const uint64_t first = batch.front().Seq;
        const std::string path = SegmentPath(first);
        activeFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (activeFd_ < 0 || !WriteAll(activeFd_, kSpoolMagic)) {
            Fail("не создаётся " + path + ": " + ErrnoText());
            if (activeFd_ >= 0)
                ::close(activeFd_);
            activeFd_ = -1;
            ::unlink(path.c_str());
            return false;
        }
        activeFirst_ = first;
        before = kSpoolMagic.size();
        created = true;
        std::lock_guard lock(mutex_);
        Segment segment;
        segment.Path = path;
        segment.Bytes = before;
        segment.Sealed = false;
        segments_[first] = segment;
        diskBytes_ += static_cast<int64_t>(before);
    }
    std::string bytes;
    for (const auto& record : batch)
        bytes += EncodeSpoolRecord(record);
    if (!WriteAll(activeFd_, bytes) || ::fdatasync(activeFd_) != 0 || (created && !SyncFolder(folder_))) {
        Fail("не записывается " + SegmentPath(activeFirst_) + ": " + ErrnoText());
        // Cut what was half written; when even that fails the next start cuts it.
        if (::ftruncate(activeFd_, static_cast<off_t>(before)) != 0 || ::lseek(activeFd_, 0, SEEK_END) < 0) {
            ::close(activeFd_);
            activeFd_ = -1;
            std::lock_guard lock(mutex_);
            segments_[activeFirst_].Sealed = true;
        }
        return false;
    }
    std::lock_guard lock(mutex_);
    Segment& active = segments_[activeFirst_];
    active.Bytes += bytes.size();
    active.LastSeq = batch.back().Seq;
    active.Records += static_cast<int64_t>(batch.size());
    durableSeq_ = std::max(durableSeq_, active.LastSeq);
    diskBytes_ += static_cast<int64_t>(bytes.size());
    return true;
}

// Segments whose records are all written, as far as the position file knows.
void Spool::RemoveDrained()
{
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        for (auto it = segments_.begin(); it != segments_.end();) {
            const bool activeOne = activeFd_ >= 0 && it->first == activeFirst_;
            if (it->second.LastSeq > persistedSeq_ || it->first == cursor_.Segment) {
                ++it;
                continue;
            }
            if (activeOne) {
                ::close(activeFd_);
                activeFd_ = -1;
            }
            paths.push_back(it->second.Path);
            diskBytes_ -= static_cast<int64_t>(it->second.Bytes);
            it = segments_.erase(it);
        }
    }
    for (const auto& path : paths)
        ::unlink(path.c_str());
}

// A sealed segment is rewritten without the UPDATEs a synced later one supersedes, so an outage
// keeps its minute rows and not every second's UPDATE. The segment the back-fill reads and what
// it has already handed out stay as they are.
void Spool::CompactSealed()
{
    for (;;) {
        uint64_t first = 0;
        std::string path;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, segment] : segments_)
                if (segment.Sealed && segment.Generation == 0 && key != cursor_.Segment &&
                    !(activeFd_ >= 0 && key == activeFirst_)) {
                    first = key;
                    path = segment.Path;
                    break;
                }
        }
        if (path.empty())
            return;
        std::vector<ReadRecord> records;
        ReadSegment(path, records);
        std::string kept;
        int64_t removed = 0;
        int64_t keptCount = 0;
        {
            std::lock_guard lock(mutex_);
            const uint64_t floor = std::max(doneSeq_, takenSeq_);
            for (const auto& record : records) {
                const auto newest = record.Key.empty() ? latest_.end() : latest_.find(record.Key);
                const bool superseded = newest != latest_.end() && newest->second > record.Seq &&
                                        newest->second <= durableSeq_ && record.Seq > floor;
                if (superseded) {
                    ++removed;
                } else {
                    kept += record.Bytes;
                    ++keptCount;
                }
            }
        }
        const std::string temp = path + kCompactSuffix;
        std::string error;
        const bool rewrite = removed > 0 && WriteNewFile(temp, kept, error);
        std::lock_guard lock(mutex_);
        auto it = segments_.find(first);
        if (it == segments_.end())
            continue;
        ++it->second.Generation;  // compacted once, or found nothing to drop
        if (!rewrite)
            continue;
        if (first == cursor_.Segment || ::rename(temp.c_str(), path.c_str()) != 0) {
            ::unlink(temp.c_str());
            continue;
        }
        diskBytes_ += static_cast<int64_t>(kSpoolMagic.size() + kept.size()) - static_cast<int64_t>(it->second.Bytes);
        it->second.Bytes = kSpoolMagic.size() + kept.size();
        it->second.Records = keptCount;
        depth_ -= removed;
    }
}

// Past the cap the oldest segments go, with the count of records lost in an error event.
void Spool::EnforceCap()
{
    while (diskBytes_ > capBytes_) {
        uint64_t first = 0;
        std::string path;
        {
            std::lock_guard lock(mutex_);
            if (segments_.empty())
                return;
            first = segments_.begin()->first;
            path = segments_.begin()->second.Path;
            if (activeFd_ >= 0 && first == activeFirst_) {
                ::close(activeFd_);
                activeFd_ = -1;
                segments_.begin()->second.Sealed = true;
            }
        }
        std::vector<ReadRecord> records;
        ReadSegment(path, records);
        int64_t lost = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = segments_.find(first);
            if (it == segments_.end())
                continue;
            const uint64_t floor = std::max(doneSeq_, takenSeq_);
            for (const auto& record : records) {
                if (record.Seq <= floor)
                    continue;
                ++lost;
                if (auto newest = latest_.find(record.Key); !record.Key.empty() && newest != latest_.end() &&
                                                             newest->second == record.Seq)
                    latest_.erase(newest);
            }
            doneSeq_ = std::max(doneSeq_, it->second.LastSeq);
            diskBytes_ -= static_cast<int64_t>(it->second.Bytes);
            depth_ -= lost;
            segments_.erase(it);
        }
        ::unlink(path.c_str());
        dropped_ += lost;
        report_("*** Буфер SPOOL переполнен: удалено старейших записей: " + std::to_string(lost));
    }
}

// ---------------------------------------------------------------- back-fill

void Spool::CloseCursor()
{
    cursor_.Reader.reset();
    if (cursor_.Fd >= 0)
        ::close(cursor_.Fd);
    cursor_.Fd = -1;
    cursor_.Segment = 0;
}

bool Spool::SupersededLocked(const SpoolRecord& record) const
{
    const std::string key = KeyOf(record);
    if (key.empty())
        return false;
    const auto newest = latest_.find(key);
    return newest != latest_.end() && newest->second > record.Seq;
}

bool Spool::Next(SpoolRecord& out)
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!front_.empty()) {
                if (chunkPlace_ != Place::None && chunkPlace_ != Place::Front)
                    return false;
                chunkPlace_ = Place::Front;
                SpoolRecord record = std::move(front_.front());
                front_.pop_front();
                if (TakeLocked(std::move(record), out, true))
                    return true;
                continue;
            }
            if (frontWriting_)
                return false;
            if (chunkPlace_ == Place::Front)
                return false;
        }
        if (chunkPlace_ != Place::Tail) {
            if (NextFromDisk(out)) {
                chunkPlace_ = Place::Disk;
                return true;
            }
            if (chunkPlace_ == Place::Disk)
                return false;
        }
        std::lock_guard lock(mutex_);
        for (const auto& [key, segment] : segments_)
            if (segment.LastSeq > takenSeq_)
                return false;  // the disk holds more: NextFromDisk is waiting for it
        if (tailWriting_ || tail_.empty())
            return false;
        chunkPlace_ = Place::Tail;
        SpoolRecord record = std::move(tail_.front());
        tail_.pop_front();
        tailBytes_ -= static_cast<int64_t>(record.Text.size() + kSpoolRecordHead + kSpoolBodyHead);
        if (TakeLocked(std::move(record), out, true))
            return true;
    }
}

// Notes the record as part of the chunk; true when it is handed out (not superseded). Memory
// records are kept for a rollback.
bool Spool::TakeLocked(SpoolRecord&& record, SpoolRecord& out, bool fromMemory)
{
    takenSeq_ = std::max(takenSeq_, record.Seq);
    chunkSeqs_.push_back(record.Seq);
    chunkKeys_.push_back(KeyOf(record));
    if (SupersededLocked(record))
        return false;
    oldest_ = record.Moment;
    if (fromMemory)
        chunk_.push_back(record);
    out = std::move(record);
    return true;
}

bool Spool::NextFromDisk(SpoolRecord& out)
{
    for (;;) {
        uint64_t limit = 0;
        bool sealed = false;
        {
            std::lock_guard lock(mutex_);
            takenSeq_ = std::max(takenSeq_, doneSeq_);
            auto it = cursor_.Reader ? segments_.find(cursor_.Segment) : segments_.end();
            if (it != segments_.end() && (it->second.Generation != cursor_.Generation ||
                                          frontGeneration_ != cursor_.FrontGeneration)) {
                CloseCursor();
                it = segments_.end();
            }
            if (it == segments_.end()) {
                CloseCursor();
                // The lowest segment with records not yet handed out.
                it = std::find_if(segments_.begin(), segments_.end(),
                                  [this](const auto& entry) { return entry.second.LastSeq > takenSeq_; });
                if (it == segments_.end())
                    return false;
                cursor_.Fd = ::open(it->second.Path.c_str(), O_RDONLY | O_CLOEXEC);
                if (cursor_.Fd < 0) {
                    report_("*** Буфер SPOOL: не читается " + it->second.Path + ": " + ErrnoText());
                    takenSeq_ = std::max(takenSeq_, it->second.LastSeq);  // lost with its file
                    continue;
                }
                cursor_.Segment = it->first;
                cursor_.Generation = it->second.Generation;
                cursor_.FrontGeneration = frontGeneration_;
                cursor_.Reader = std::make_unique<SpoolReader>(cursor_.Fd, it->second.Path, report_);
            }
            limit = it->second.Bytes;
            sealed = it->second.Sealed;
        }
        SpoolRecord record;
        const SpoolReader::Step step = cursor_.Reader->Next(record, limit);
        std::lock_guard lock(mutex_);
        if (step != SpoolReader::Step::Record) {
            if (!sealed)
                return false;  // the flush thread adds more
            // Done with this file: what could not be read of it is lost with the damage.
            auto it = segments_.find(cursor_.Segment);
            if (it != segments_.end())
                takenSeq_ = std::max(takenSeq_, it->second.LastSeq);
            CloseCursor();
            continue;
        }
        if (record.Seq > takenSeq_ && TakeLocked(std::move(record), out, false))
            return true;
    }
}

void Spool::Commit()
{
    std::lock_guard lock(mutex_);
    doneSeq_ = std::max(doneSeq_, takenSeq_);
    for (const auto& key : chunkKeys_)
        if (auto newest = latest_.find(key); !key.empty() && newest != latest_.end() && newest->second <= doneSeq_)
            latest_.erase(newest);
    depth_ -= static_cast<int64_t>(chunkSeqs_.size());
    ClearChunkLocked();
}

void Spool::ClearChunkLocked()
{
    chunk_.clear();
    chunkSeqs_.clear();
    chunkKeys_.clear();
    chunkPlace_ = Place::None;
}

void Spool::Rollback()
{
    std::lock_guard lock(mutex_);
    if (chunkPlace_ == Place::Disk) {
        CloseCursor();
    } else {
        // The stepped-over ones are gone; the rest go back in front, in their order.
        depth_ -= static_cast<int64_t>(chunkSeqs_.size() - chunk_.size());
        for (auto it = chunk_.rbegin(); it != chunk_.rend(); ++it)
            front_.push_front(std::move(*it));
    }
    takenSeq_ = doneSeq_;
    ClearChunkLocked();
}

bool Spool::Finish()
{
    std::lock_guard lock(mutex_);
    if (chunkPlace_ != Place::None || !front_.empty() || !tail_.empty() || frontWriting_ || tailWriting_)
        return false;
    for (const auto& [key, segment] : segments_)
        if (segment.LastSeq > doneSeq_)
            return false;
    CloseCursor();
    active_ = false;
    depth_ = 0;
    oldest_ = 0;
    return true;
}

bool Spool::PersistPosition(bool sync)
{
    uint64_t done = 0;
    {
        std::lock_guard lock(mutex_);
        done = doneSeq_;
        if (done == persistedSeq_)
            return true;
    }
    std::string error;
    if (!ReplaceFile(folder_ + kPositionName, std::to_string(done) + "\n", 0600, sync, error)) {
        report_("*** Буфер SPOOL: позиция не записана: " + error);
        return false;
    }
    std::lock_guard lock(mutex_);
    persistedSeq_ = std::max(persistedSeq_, done);
    return true;
}

} // namespace orvex
