#include "SpoolCursor.h"

#include <algorithm>

namespace orvex {

SpoolCursor::SpoolCursor(SpoolWriter& writer) : writer_(writer) {}

SpoolCursor::~SpoolCursor()
{
    Close();
}

void SpoolCursor::Close()
{
    while (!reads_.empty())
        Drop(reads_.begin()->first);
    chunk_.clear();
    replay_.clear();
    replayAt_ = 0;
    ClearChunk();
    taken_ = 0;
}

void SpoolCursor::Drop(uint64_t name)
{
    auto it = reads_.find(name);
    if (it == reads_.end())
        return;
    it->second.Reader.reset();
    if (it->second.Fd >= 0)
        writer_.CloseSegment(name, it->second.Fd);
    reads_.erase(it);
}

void SpoolCursor::ClearChunk()
{
    chunk_.clear();
    chunkKeys_.clear();
    chunkCount_ = 0;
    chunkTop_ = 0;
    stepped_ = 0;
}

// Notes the record as part of the chunk; true when it is handed out (not superseded).
bool SpoolCursor::Hand(SpoolRecord record, SpoolRecord& out)
{
    taken_ = std::max(taken_, record.Seq);
    chunkTop_ = std::max(chunkTop_, record.Seq);
    writer_.MarkTaken(record.Seq, record.Moment);
    ++chunkCount_;
    std::string key = SupersedeKeyOf(record);
    const bool superseded = writer_.Superseded(record.Seq, key);
    chunkKeys_.push_back(std::move(key));
    if (superseded) {
        ++stepped_;
        return false;
    }
    chunk_.push_back(record);
    out = std::move(record);
    return true;
}

bool SpoolCursor::Next(SpoolRecord& out)
{
    while (replayAt_ < replay_.size()) {
        SpoolRecord record = std::move(replay_[replayAt_++]);
        if (Hand(std::move(record), out))
            return true;
    }
    replay_.clear();
    replayAt_ = 0;
    if (chunkCount_ == 0)
        taken_ = std::max(taken_, writer_.DoneSeq());
    for (;;) {
        SpoolWriter::RecordPtr pending;
        writer_.Look(taken_, pending, segments_);
        // Segments gone (drained, dropped by the cap) or read up to the cursor close.
        for (auto it = reads_.begin(); it != reads_.end();) {
            const auto listed = std::find_if(segments_.begin(), segments_.end(),
                                             [&](const auto& segment) { return segment.Name == it->first; });
            const uint64_t name = it->first;
            ++it;
            if (listed == segments_.end() || listed->Generation != reads_[name].Generation)
                Drop(name);
        }
        // The lowest seq above the cursor: in memory, or in a segment (at least its first seq
        // until it is read that far).
        uint64_t best = pending ? pending->Seq : UINT64_MAX;
        const SpoolWriter::SegmentView* from = nullptr;
        for (const auto& segment : segments_) {
            const auto read = reads_.find(segment.Name);
            uint64_t bound = std::max(segment.FirstSeq, taken_ + 1);
            if (read != reads_.end() && read->second.HasPeek)
                bound = read->second.Peek.Seq;
            else if (read != reads_.end() && read->second.Read >= segment.Bytes) {
                // Read as far as it is written: what comes next is in memory now, or nothing
                // when it was sealed meanwhile.
                if (segment.Sealed) {
                    writer_.Exhausted(segment.Name, segment.Generation, read->second.LastRead);
                    Drop(segment.Name);
                }
                continue;
            }
            if (bound < best) {
                best = bound;
                from = &segment;
            }
        }
        if (best == UINT64_MAX)
            return false;
        if (from == nullptr) {
            if (Hand(*pending, out))
                return true;
            continue;
        }
        auto read = reads_.find(from->Name);
        if (read == reads_.end() || !read->second.HasPeek) {
            ReadAhead(*from);
            continue;
        }
        SegmentRead& source = read->second;
        source.HasPeek = false;
        if (!writer_.SegmentUnchanged(from->Name, source.Generation)) {
            Drop(from->Name); // dropped past the cap meanwhile: counted there
            continue;
        }
        if (Hand(std::move(source.Peek), out))
            return true;
    }
}

// Reads the segment on to its next record above the cursor (kept as its peek), or to the end of
// what is written of it (a sealed one is then done with).
void SpoolCursor::ReadAhead(const SpoolWriter::SegmentView& segment)
{
    auto [it, added] = reads_.try_emplace(segment.Name);
    SegmentRead& read = it->second;
    if (added) {
        read.Fd = writer_.OpenSegment(segment);
        if (read.Fd < 0) {
            reads_.erase(it);
            return;
        }
        read.Generation = segment.Generation;
        read.Checked = segment.Checked;
        // Damage in a segment read at open was reported and counted then.
        SpoolReader::Report report = [](const std::string&) {};
        if (!read.Checked)
            report = [this](const std::string& text) { writer_.ReportText(text); };
        read.Reader = std::make_unique<SpoolReader>(read.Fd, writer_.SegmentPath(segment.Name), std::move(report));
    }
    for (;;) {
        SpoolRecord record;
        const SpoolReader::Step step = read.Reader->Next(record, segment.Bytes);
        if (!read.Checked) {
            writer_.NoteDamage(read.Reader->SkippedBytes() - read.NotedBytes,
                               read.Reader->LostRecords() - read.NotedRecords);
            read.NotedBytes = read.Reader->SkippedBytes();
            read.NotedRecords = read.Reader->LostRecords();
        }
        if (step == SpoolReader::Step::Record) {
            read.LastRead = record.Seq;
            if (record.Seq <= taken_)
                continue;
            read.Peek = std::move(record);
            read.HasPeek = true;
            return;
        }
        read.Read = segment.Bytes;
        if (segment.Sealed) {
            writer_.Exhausted(segment.Name, segment.Generation, read.LastRead);
            Drop(segment.Name);
        }
        return;
    }
}

void SpoolCursor::Commit()
{
    // Within a replay only what was handed out again is written; the rest of it still waits.
    const uint64_t upTo = replayAt_ < replay_.size() ? chunkTop_ : taken_;
    writer_.MarkDone(upTo, chunkKeys_, chunkCount_);
    ClearChunk();
}

void SpoolCursor::Rollback()
{
    // The stepped-over ones are not needed; the handed-out ones come again first, in their order.
    writer_.Forget(stepped_);
    std::vector<SpoolRecord> again = std::move(chunk_);
    again.insert(again.end(), std::make_move_iterator(replay_.begin() + static_cast<std::ptrdiff_t>(replayAt_)),
                 std::make_move_iterator(replay_.end()));
    replay_ = std::move(again);
    replayAt_ = 0;
    ClearChunk();
}

bool SpoolCursor::Finish()
{
    if (chunkCount_ > 0 || replayAt_ < replay_.size() || !writer_.FinishIfDrained())
        return false;
    while (!reads_.empty())
        Drop(reads_.begin()->first);
    return true;
}

} // namespace orvex
