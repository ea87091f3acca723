#pragma once
// The spool's back-fill reader: hands out the records the writer holds in seq order, wherever
// each one is (in memory or in any segment file), a chunk at a time. It takes nothing out of the
// writer: a record is the writer's until its chunk is committed, so a kill in the middle of a
// chunk loses nothing that was on disk. Order holds by construction: the next record is always
// the lowest seq above the last one handed out, looked for in every place at once; a rolled-back
// chunk is remembered and handed out again before anything newer.
//
// Main thread only (the writer it reads from is thread-safe).

#include "SpoolWriter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class SpoolCursor {
public:
    explicit SpoolCursor(SpoolWriter& writer);
    ~SpoolCursor();
    SpoolCursor(const SpoolCursor&) = delete;
    SpoolCursor& operator=(const SpoolCursor&) = delete;

    // The next record to write in order (superseded UPDATEs are stepped over); false when none
    // is held now.
    bool Next(SpoolRecord& out);
    // The chunk was written: the position moves past it.
    void Commit();
    // The chunk was not written: Next hands it out again, before anything newer.
    void Rollback();
    // When nothing is left: the spool becomes inactive; true then.
    bool Finish();
    // Lets go of every open file (the spool closes).
    void Close();

private:
    // One segment file being read, with the next record above the cursor once read.
    struct SegmentRead {
        int Fd = -1;
        int Generation = 0;
        bool Checked = false; // read at open: damage already counted and reported
        std::unique_ptr<SpoolReader> Reader;
        bool HasPeek = false;
        SpoolRecord Peek;
        uint64_t Read = 0;     // bytes of the file read so far
        uint64_t LastRead = 0; // seq of the last record read from it
        uint64_t NotedBytes = 0;
        uint64_t NotedRecords = 0;
    };

    bool Hand(SpoolRecord record, SpoolRecord& out);
    void ReadAhead(const SpoolWriter::SegmentView& segment);
    void Drop(uint64_t name);
    void ClearChunk();

    SpoolWriter& writer_;
    uint64_t taken_ = 0;                             // the highest seq handed out or stepped over
    uint64_t chunkTop_ = 0;                          // the highest seq of the current chunk
    std::map<uint64_t, SegmentRead> reads_;          // by segment name
    std::vector<SpoolWriter::SegmentView> segments_; // scratch of Next
    std::vector<SpoolRecord> chunk_;                 // handed out (for a rollback)
    std::vector<SpoolRecord> replay_;                // a rolled-back chunk, handed out again first
    size_t replayAt_ = 0;
    std::vector<std::string> chunkKeys_; // supersede keys of the chunk, stepped-over ones too
    int64_t chunkCount_ = 0;             // records of the chunk, stepped-over ones too
    int64_t stepped_ = 0;                // of those, stepped over
};

} // namespace orvex
