#pragma once
// The durable spool: statements the database cannot take now, kept in order in segment files
// of a folder (SpoolFile format) and written back later by the back-fill.
//
// Order is seq order: records put in front of the spool (what the command queue held when the
// database went away) get seqs below every live record, new ones above. Two halves:
// SpoolWriter keeps every record in memory until the flush thread has it on disk and keeps it
// there until it is written to the database (compaction and the cap included); SpoolCursor
// hands the records out by seq, wherever each one is, and hands a rolled-back chunk out again.
// A position file holds the last seq written to the database.
//
// Threads: Accept, AcceptAll and the getters from any thread (a short lock, never across a sync); the
// writer's flush thread writes and syncs once a second and owns the segment files; Open, Close,
// TakeQueue, the back-fill calls (Next, Commit, Rollback, Finish) and PersistPosition belong to
// the main thread.

#include "SpoolCursor.h"
#include "SpoolWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex {

class Spool {
public:
    static constexpr int64_t kSegmentBytes = SpoolWriter::kSegmentBytes;
    static constexpr int kFlushIntervalMs = SpoolWriter::kFlushIntervalMs;
    static constexpr uint64_t kFrontGap = SpoolWriter::kFrontGap;
    static constexpr int64_t kMaxPendingBytes = SpoolWriter::kMaxPendingBytes;

    // Error events (from any thread).
    using Report = SpoolWriter::Report;

    explicit Spool(Report report);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Locks the folder (a second process gets an error event and no spool), reads the position,
    // scans the segments (a torn tail is cut off, damage reported and counted, readable records
    // kept; a read-only folder is read as it is) and starts the flush thread (flushIntervalMs < 1:
    // none, FlushNow only). A spool holding records is active at once: everything pushed goes
    // behind them. capBytes < 1: the spool stays closed (every Accept then goes to the queue or
    // is refused). The segment shrinks to a quarter of a smaller cap. False with an event when the
    // folder cannot be used.
    bool Open(const std::string& folder, int64_t capBytes, int64_t segmentBytes = kSegmentBytes,
              int flushIntervalMs = kFlushIntervalMs);
    // Writes what is in memory and stops the flush thread.
    void Close();
    bool IsOpen() const { return writer_.IsOpen(); }

    // Any thread: the queue takes text while the spool is inactive, the database is not down and
    // the queue has room; otherwise the spool does (activating it; the queue's entries go in
    // first, being older). False only when both refuse (the queue's refusal is counted).
    bool Accept(const std::string& text, TDateTime moment, bool databaseDown, SqlQueue& queue)
    {
        return writer_.Accept(text, moment, databaseDown, queue);
    }
    // The same for several texts: all or none.
    bool AcceptAll(const std::vector<std::string>& texts, TDateTime moment, bool databaseDown, SqlQueue& queue)
    {
        return writer_.AcceptAll(texts, moment, databaseDown, queue);
    }
    // The database went away: what the queue holds goes in front of the spool, which is active
    // from now on. False (the queue keeps its entries) when the spool is closed or refuses.
    bool TakeQueue(SqlQueue& queue, TDateTime moment) { return writer_.TakeQueue(queue, moment); }
    // While active, everything pushed goes to the spool.
    bool Active() const { return writer_.Active(); }

    // --- back-fill (main thread). A chunk is what Next hands out between Commit/Rollback.
    // The next record to write in seq order (superseded UPDATEs are stepped over); false when
    // none is held now.
    bool Next(SpoolRecord& out) { return cursor_.Next(out); }
    // The chunk was written: the position moves past it.
    void Commit() { cursor_.Commit(); }
    // The chunk was not written: Next hands it out again, before anything newer.
    void Rollback() { cursor_.Rollback(); }
    // When nothing is left: the spool becomes inactive, drained segments go; true then.
    bool Finish() { return cursor_.Finish(); }
    // Writes the position file (synced with its folder when sync). False with an event (once
    // until it works again) when it fails.
    bool PersistPosition(bool sync) { return writer_.PersistPosition(sync); }

    // Writes what is in memory now (shutdown). False when the disk refused.
    bool FlushNow() { return writer_.FlushNow(); }
    // Records held (not yet written to the database), the moment the oldest was pushed (0: none),
    // bytes on disk, records lost past the cap since start (not UPDATEs a newer one held on
    // supersedes).
    int64_t Depth() const { return writer_.Depth(); }
    TDateTime OldestMoment() const { return writer_.OldestMoment(); }
    int64_t DiskBytes() const { return writer_.DiskBytes(); }
    int64_t DroppedCount() const { return writer_.DroppedCount(); }
    // Bytes and records lost to damage (a torn tail included) since start.
    int64_t DamagedBytes() const { return writer_.DamagedBytes(); }
    int64_t DamagedRecords() const { return writer_.DamagedRecords(); }
    // Ok, refusing disk, could not open (locked included) or off.
    SpoolState State() const { return writer_.State(); }

private:
    SpoolWriter writer_;
    SpoolCursor cursor_;
};

// "ok", "refusing_disk", "could_not_open", "off": the state's name in the status file.
const char* SpoolStateName(SpoolState state);

} // namespace orvex
