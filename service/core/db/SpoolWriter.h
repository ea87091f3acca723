#pragma once
// The spool's durable writer: takes the statements the database cannot take now, keeps them in
// memory until the flush thread has written and synced them into segment files of the folder
// (SpoolFile format), compacts sealed segments and holds the folder to its cap. It owns every
// record until the back-fill reader (SpoolCursor) marks it done: a record is in memory or in a
// segment, never in neither, and handing it out takes nothing away.
//
// Threads: Accept, AcceptAll and the getters from any thread (a short lock, never held across a
// write or a sync); the flush thread writes and syncs once a second and owns the open segment
// (FlushNow does the same from the caller's thread, the two never at once); Open, Close,
// TakeQueue and the reader's calls belong to the main thread.

#include "SpoolFile.h"
#include "SqlQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvex {

enum class SpoolState {
    Off, // not opened (no folder, or a cap of 0)
    Ok,
    RefusingDisk, // the disk refused a write: statements are refused until it takes one
    CouldNotOpen, // the folder could not be used or another process holds it
};

class SpoolWriter {
public:
    static constexpr int64_t kSegmentBytes = 4 << 20;
    // A cap holds at least this many segments: the segment shrinks for a small cap, so the cap
    // always drops a sealed segment and never the one being written.
    static constexpr int64_t kSegmentsPerCap = 4;
    static constexpr int kFlushIntervalMs = 1000;
    // Seqs left free below a new spool for records put in front of it.
    static constexpr uint64_t kFrontGap = uint64_t{1} << 32;
    // Records waiting in memory for the disk; past this the spool refuses.
    static constexpr int64_t kMaxPendingBytes = 64 << 20;

    using Report = std::function<void(const std::string& text)>;
    using RecordPtr = std::shared_ptr<const SpoolRecord>;

    // What the reader sees of a segment.
    struct SegmentView {
        uint64_t Name = 0;     // the seq in its file name
        uint64_t FirstSeq = 0; // of its first record
        uint64_t LastSeq = 0;
        uint64_t Bytes = 0; // published: whole records only
        bool Sealed = true;
        int Generation = 0;   // bumped when the file is rewritten
        bool Checked = false; // its damage is counted already (read at open, or by compaction)
    };

    explicit SpoolWriter(Report report);
    ~SpoolWriter();
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;

    // Locks the folder (one process per folder), reads the position, scans the segments (a torn
    // tail is cut off, damage counted and reported, readable records kept; a read-only folder is
    // read as it is) and starts the flush thread (none when flushIntervalMs < 1: FlushNow only).
    // False with an event when the folder cannot be used or is locked; false without one when
    // capBytes < 1.
    bool Open(const std::string& folder, int64_t capBytes, int64_t segmentBytes, int flushIntervalMs);
    // Writes what is in memory, stops the flush thread, unlocks the folder.
    void Close();
    bool IsOpen() const { return open_.load(); }

    bool Accept(const std::string& text, TDateTime moment, bool databaseDown, SqlQueue& queue);
    bool AcceptAll(const std::vector<std::string>& texts, TDateTime moment, bool databaseDown, SqlQueue& queue);
    bool TakeQueue(SqlQueue& queue, TDateTime moment);
    bool Active() const { return active_.load(); }

    bool FlushNow();

    int64_t Depth() const { return depth_.load(); }
    TDateTime OldestMoment() const;
    int64_t DiskBytes() const { return diskBytes_.load(); }
    int64_t DroppedCount() const { return dropped_.load(); }
    int64_t DamagedBytes() const { return damagedBytes_.load(); }
    int64_t DamagedRecords() const { return damagedRecords_.load(); }
    SpoolState State() const;
    // The segment size in use (smaller than asked for a small cap).
    int64_t SegmentBytes() const { return segmentBytes_; }

    // --- for the back-fill reader (main thread)
    // The lowest record in memory with a seq above after (null: none) and every segment holding
    // a seq above after, as one consistent picture.
    void Look(uint64_t after, RecordPtr& pending, std::vector<SegmentView>& segments) const;
    // Opens a segment for reading (-1 with an event when it cannot be); it is not rewritten while
    // open. CloseSegment gives it back.
    int OpenSegment(const SegmentView& segment);
    void CloseSegment(uint64_t name, int fd);
    // The segment is still there as it was when opened.
    bool SegmentUnchanged(uint64_t name, int generation) const;
    // A newer UPDATE of the same row or state table (key: SupersedeKeyOf) is held.
    bool Superseded(uint64_t seq, const std::string& key) const;
    // The reader read a sealed segment to its end; lastSeq is the last record it found there.
    void Exhausted(uint64_t name, int generation, uint64_t lastSeq);
    // The reader handed out (or stepped over) everything up to seq.
    void MarkTaken(uint64_t seq, TDateTime moment);
    // Everything up to seq is written: count records of the chunk leave the depth.
    void MarkDone(uint64_t seq, const std::vector<std::string>& keys, int64_t count);
    // Records stepped over (superseded) in a chunk that was rolled back: they are not needed.
    void Forget(int64_t count);
    uint64_t DoneSeq() const;
    // Nothing above the done seq is held: the spool becomes inactive; true then.
    bool FinishIfDrained();
    // Writes the done seq into the position file (synced with the folder when sync). False with
    // an event (once until it works again) when it fails.
    bool PersistPosition(bool sync);
    // Damage the reader found in a segment not checked at open.
    void NoteDamage(uint64_t bytes, uint64_t records);
    // The file of a segment, by its name.
    std::string SegmentPath(uint64_t name) const;
    void ReportText(const std::string& text) const { report_(text); }

private:
    struct Segment {
        std::string Path;
        uint64_t FirstSeq = 0;
        uint64_t LastSeq = 0;
        uint64_t Bytes = 0;
        int64_t Records = 0;
        bool Sealed = true;
        int Generation = 0;
        bool Compacted = false;
        bool Checked = false;
    };

    bool LockFolder();
    void CleanLeftovers();
    bool ScanSegment(uint64_t name, const std::string& path, bool last);
    bool AppendLocked(const std::string& text, TDateTime moment);
    void ActivateLocked();
    void TakeQueueLocked(SqlQueue& queue, TDateTime moment);
    bool RefuseLocked() const;
    void FlushLoop(int intervalMs);
    bool FlushOnce();
    bool WriteNewSegment(const std::vector<RecordPtr>& batch);
    bool AppendToActive(const std::vector<RecordPtr>& batch);
    void Published(const std::vector<RecordPtr>& batch);
    void RemoveDrained();
    void CompactSealed();
    void EnforceCap();
    bool SupersededLocked(uint64_t seq, const std::string& key) const;
    bool IsOpenSegment(uint64_t name) const; // flush thread
    void Fail(const std::string& text);

    Report report_;
    std::string folder_;
    int folderFd_ = -1; // holds the folder's lock while open
    int64_t capBytes_ = 0;
    int64_t segmentBytes_ = kSegmentBytes;
    std::atomic<bool> open_{false};
    std::atomic<bool> openFailed_{false};
    std::atomic<bool> active_{false};
    std::atomic<int64_t> depth_{0};
    std::atomic<int64_t> diskBytes_{0};
    std::atomic<int64_t> dropped_{0};
    std::atomic<int64_t> damagedBytes_{0};
    std::atomic<int64_t> damagedRecords_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    struct Pending {
        RecordPtr Record;
        std::string Key; // its supersede key
    };
    std::map<uint64_t, Pending> pending_; // by seq: not yet on disk
    int64_t pendingBytes_ = 0;
    bool failed_ = false;
    bool positionFailed_ = false;
    uint64_t nextSeq_ = 1;
    uint64_t frontNext_ = 0;
    uint64_t doneSeq_ = 0;                             // every seq up to this one is written (or dropped)
    uint64_t takenSeq_ = 0;                            // every seq up to this one is handed out to the reader
    uint64_t persistedSeq_ = 0;                        // doneSeq_ as the position file last held it
    std::map<uint64_t, Segment> segments_;             // by name
    std::map<uint64_t, int> reading_;                  // segments the reader has open, and how often
    std::unordered_map<std::string, uint64_t> latest_; // supersede key -> newest seq
    TDateTime oldest_ = 0;

    // Flush thread (and FlushNow, under flushMutex_).
    std::mutex flushMutex_;
    int activeFd_ = -1;
    uint64_t activeName_ = 0;
    std::thread flusher_;
};

} // namespace orvex
