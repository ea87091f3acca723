#pragma once
// The durable spool: statements the database cannot take now, kept in order in segment files
// of a folder (SpoolFile format) and written back later by the back-fill.
//
// Order is seq order: records put in front of the spool (what the command queue held when the
// database went away, records handed back by a failed back-fill chunk) get seqs below every
// live record, new ones above. The back-fill reads the in-memory front, then the segments, then
// the in-memory tail; a position file holds the last seq written to the database.
//
// Threads: Accept, AcceptAll and the depth getters from any thread (a short lock, never disk
// I/O); the flush thread writes and syncs once a second and owns the segment files; Open,
// Close, TakeQueue, the back-fill calls (Next, Commit, Rollback, Finish) and PersistPosition
// belong to the main thread.

#include "SpoolFile.h"
#include "SqlQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvex {

class Spool {
public:
    static constexpr int64_t kSegmentBytes = 4 << 20;
    static constexpr int kFlushIntervalMs = 1000;
    // Seqs left free below a new spool for records put in front of it.
    static constexpr uint64_t kFrontGap = uint64_t{1} << 32;
    // Records waiting in memory for the disk; past this the spool refuses.
    static constexpr int64_t kMaxPendingBytes = 64 << 20;

    // Error events (from any thread).
    using Report = std::function<void(const std::string& text)>;

    explicit Spool(Report report);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Creates the folder, reads the position, scans the segments (a torn tail is cut off,
    // damage reported, readable records kept) and starts the flush thread. A spool holding
    // records is active at once: everything pushed goes behind them. capBytes < 1: the spool
    // stays closed (every Accept then goes to the queue or is refused). False with an event when
    // the folder cannot be used.
    bool Open(const std::string& folder, int64_t capBytes, int64_t segmentBytes = kSegmentBytes);
    // Writes what is in memory and stops the flush thread.
    void Close();
    bool IsOpen() const { return open_.load(); }

    // Any thread: the queue takes text while the spool is inactive, the database is not down and
    // the queue has room; otherwise the spool does (activating it; the queue's entries go in
    // first, being older). False only when both refuse (the queue's refusal is counted).
    bool Accept(const std::string& text, TDateTime moment, bool databaseDown, SqlQueue& queue);
    // The same for several texts: all or none.
    bool AcceptAll(const std::vector<std::string>& texts, TDateTime moment, bool databaseDown, SqlQueue& queue);
    // The database went away: what the queue holds goes in front of the spool, which is active
    // from now on. False (the queue keeps its entries) when the spool is closed or refuses.
    bool TakeQueue(SqlQueue& queue, TDateTime moment);
    // While active, everything pushed goes to the spool.
    bool Active() const { return active_.load(); }

    // --- back-fill (main thread). A chunk is what Next hands out between Commit/Rollback; it
    // comes from one place only (memory front, segments, memory tail), so a rollback can hand it
    // back whole.
    // The next record to write in order (superseded UPDATEs are stepped over); false when none is
    // available now or the chunk would cross into another place.
    bool Next(SpoolRecord& out);
    // The chunk was written: the position moves past it.
    void Commit();
    // The chunk was not written: Next hands it out again.
    void Rollback();
    // When nothing is left: the spool becomes inactive, drained segments go; true then.
    bool Finish();
    // Writes the position file (synced when sync). False with an event when it fails.
    bool PersistPosition(bool sync);

    // Writes what is in memory now (shutdown). False when the disk refused.
    bool FlushNow();
    // Records held (not yet written to the database), the moment the oldest was pushed (0: none),
    // bytes on disk, records dropped past the cap since start.
    int64_t Depth() const { return depth_.load(); }
    TDateTime OldestMoment() const;
    int64_t DiskBytes() const { return diskBytes_.load(); }
    int64_t DroppedCount() const { return dropped_.load(); }

private:
    struct Segment {
        std::string Path;
        uint64_t LastSeq = 0;
        uint64_t Bytes = 0;      // published: whole records only
        int64_t Records = 0;
        bool Sealed = true;
        int Generation = 0;      // bumped when the file is rewritten
    };
    enum class Place { None, Front, Disk, Tail };

    bool AppendLocked(const std::string& text, TDateTime moment);
    void ActivateLocked();
    void TakeQueueLocked(SqlQueue& queue, TDateTime moment);
    bool RefuseLocked() const;
    void FlushLoop();
    bool FlushOnce();
    bool WriteFrontSegment(const std::deque<SpoolRecord>& batch);
    bool AppendToActive(const std::deque<SpoolRecord>& batch);
    void CoalesceBatch(std::deque<SpoolRecord>& batch);
    void RemoveDrained();
    void CompactSealed();
    void EnforceCap();
    bool ScanSegment(uint64_t firstSeq, const std::string& path, bool last);
    bool NextFromDisk(SpoolRecord& out);
    bool SupersededLocked(const SpoolRecord& record) const;
    bool TakeLocked(SpoolRecord&& record, SpoolRecord& out, bool fromMemory);
    std::string SegmentPath(uint64_t firstSeq) const;
    void Fail(const std::string& text);

    Report report_;
    std::string folder_;
    int64_t capBytes_ = 0;
    int64_t segmentBytes_ = kSegmentBytes;
    std::atomic<bool> open_{false};
    std::atomic<bool> active_{false};
    std::atomic<int64_t> depth_{0};
    std::atomic<int64_t> diskBytes_{0};
    std::atomic<int64_t> dropped_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::deque<SpoolRecord> front_;
    std::deque<SpoolRecord> tail_;
    int64_t tailBytes_ = 0;
    bool frontWriting_ = false;
    bool tailWriting_ = false;
    bool failed_ = false;
    uint64_t nextSeq_ = 1;
    uint64_t frontNext_ = 0;
    uint64_t doneSeq_ = 0;       // every seq up to this one is written (or dropped)
    uint64_t persistedSeq_ = 0;  // doneSeq_ as the position file last held it
    uint64_t durableSeq_ = 0;    // highest seq on disk and synced
    std::map<uint64_t, Segment> segments_;  // by first seq
    int frontGeneration_ = 0;               // bumped when a front segment is added
    std::unordered_map<std::string, uint64_t> latest_;  // supersede key -> newest seq
    TDateTime oldest_ = 0;

    // Flush thread (and FlushNow, under flushMutex_).
    std::mutex flushMutex_;
    int activeFd_ = -1;
    uint64_t activeFirst_ = 0;
    std::thread flusher_;

    // Back-fill (main thread).
    struct Cursor {
        uint64_t Segment = 0;
        int Generation = -1;
        int FrontGeneration = -1;
        int Fd = -1;
        std::unique_ptr<SpoolReader> Reader;
    };
    void CloseCursor();
    void ClearChunkLocked();
    Cursor cursor_;
    Place chunkPlace_ = Place::None;
    std::vector<SpoolRecord> chunk_;      // memory records handed out (for a rollback)
    std::vector<uint64_t> chunkSeqs_;     // every seq of the chunk, stepped-over ones too
    std::vector<std::string> chunkKeys_;  // their supersede keys
    uint64_t takenSeq_ = 0;               // the last seq handed out or stepped over
};

} // namespace orvex
