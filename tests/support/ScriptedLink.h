#pragma once
// An in-memory byte link for unit tests of framing and time-outs. The test scripts what the
// peer sends: bytes readable at once (Feed) or replies that become readable after the next
// request has been written (QueueReply), at once or after a silence on the fake clock. A read that finds fewer bytes than asked for behaves
// like a timed-out port read and, given a fake clock, moves it by the time the port would wait.

#include "ByteLink.h"
#include "FakeClock.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orvex::test {

class ScriptedLink final : public ByteLink {
public:
    using Bytes = std::vector<uint8_t>;

    explicit ScriptedLink(FakeClock* clock = nullptr) : clock_(clock) {}

    // Script
    void Feed(const Bytes& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    // With a clock, the reply starts silenceMs after the request: reads before then time out.
    void QueueReply(const Bytes& bytes, int64_t silenceMs = 0) { replies_.push_back({bytes, silenceMs}); }
    void FailOpenWith(OpenResult result) { openResult_ = result; }
    // Reads (or writes) fail from now on, as on a vanished device.
    void FailReads(bool fail) { failReads_ = fail; }
    void FailWrites(bool fail) { failWrites_ = fail; }
    // Writes accept at most this many bytes (a write time-out).
    void LimitWrites(int maxBytes) { writeLimit_ = maxBytes; }

    // Observation
    const std::vector<Bytes>& Written() const { return written_; }
    const std::string& OpenedName() const { return openedName_; }
    const LineSettings& Settings() const { return settings_; }
    const LinkTimeouts& Timeouts() const { return timeouts_; }
    int Purges() const { return purges_; }
    int Drains() const { return drains_; }

    OpenResult Open(const std::string& portName, const LineSettings& settings) override
    {
        if (openResult_ != OpenResult::Ok)
            return openResult_;
        openedName_ = portName;
        settings_ = settings;
        open_ = true;
        return OpenResult::Ok;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    void SetTimeouts(const LinkTimeouts& timeouts) override { timeouts_ = timeouts; }

    int Write(const uint8_t* data, int length) override
    {
        if (!open_ || failWrites_)
            return -1;
        const int n = writeLimit_ >= 0 && length > writeLimit_ ? writeLimit_ : length;
        written_.emplace_back(data, data + n);
        replyDue_ = !replies_.empty();
        if (replyDue_)
            replyAtMs_ = (clock_ ? clock_->TickMs() : 0) + replies_.front().silenceMs;
        return n;
    }

    int Read(uint8_t* data, int length) override
    {
        if (!open_ || failReads_)
            return -1;
        DeliverReply();
        int got = 0;
        while (got < length && !input_.empty()) {
            data[got++] = input_.front();
            input_.pop_front();
        }
        if (got < length)
            Wait(got == 0 ? timeouts_.readMultiplierMs * length + timeouts_.readConstantMs : timeouts_.readIntervalMs);
        return got;
    }

    int WaitingBytes() override { return open_ ? static_cast<int>(input_.size()) : -1; }
    bool Purge() override
    {
        ++purges_;
        input_.clear();
        return open_;
    }
    bool Drain() override
    {
        ++drains_;
        return open_;
    }
    std::string ErrorText() const override { return open_ ? std::string() : "not open"; }

private:
    void DeliverReply()
    {
        if (!replyDue_ || (clock_ && clock_->TickMs() < replyAtMs_))
            return;
        replyDue_ = false;
        Feed(replies_.front().bytes);
        replies_.pop_front();
    }
    void Wait(int ms)
    {
        if (clock_)
            clock_->AdvanceMs(ms > 0 ? ms : 1);
    }

    FakeClock* clock_;
    std::deque<uint8_t> input_;
    struct Reply {
        Bytes bytes;
        int64_t silenceMs;
    };
    std::deque<Reply> replies_;
    int64_t replyAtMs_ = 0;
    std::vector<Bytes> written_;
    bool replyDue_ = false;
    bool open_ = false;
    bool failReads_ = false;
    bool failWrites_ = false;
    int writeLimit_ = -1;
    OpenResult openResult_ = OpenResult::Ok;
    std::string openedName_;
    LineSettings settings_;
    LinkTimeouts timeouts_;
    int purges_ = 0;
    int drains_ = 0;
};

} // namespace orvex::test
