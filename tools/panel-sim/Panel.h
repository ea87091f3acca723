#pragma once
// What every simulated panel shares: its line, its faults and the timed sending of replies.
// All panels run on the simulator's one thread; nothing here is locked.

#include "Faults.h"
#include "PtyLink.h"

#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace panelsim {

using Millis = int64_t;
using Micros = int64_t;

class Panel {
public:
    Panel(std::string name, Protocol protocol, const std::string& linkPath, uint32_t seed);
    virtual ~Panel() = default;

    const std::string& name() const { return name_; }
    Protocol protocol() const { return protocol_; }
    PtyLink& link() { return link_; }
    FaultSet& faults() { return faults_; }
    void setVerbose(bool verbose) { verbose_ = verbose; }
    // Time between the end of a request and the start of its reply.
    void setTurnaround(Micros us) { turnaroundUs_ = us; }
    // Paced mode: the line behaves as one at baudRate (10 bits a character). A request counts
    // as received only when its last byte would have come in at that speed, and the reply
    // leaves one character time after another. 0: bytes move as fast as the pty takes them.
    void setPace(int baudRate);
    Micros charTime() const { return charTimeUs_; }

    // Bytes the master sent; now is the simulator's monotonic time in ms.
    virtual void onBytes(std::span<const uint8_t> bytes, Millis now) = 0;
    // The same, taken off the pty at nowUs: paced mode notes when they would have arrived.
    void receive(std::span<const uint8_t> bytes, Micros nowUs);

    // Writes the reply bytes that are due; false when the line failed.
    bool flush(Micros nowUs);
    // Earliest moment (us) something is due (a reply byte, the line's return, a planned drop), or -1.
    Micros nextDue() const;

    // Line down for downMs from now (the master sees a hang-up), then back by itself.
    void dropLine(Millis now, Millis downMs);
    // A drop at a later moment, optionally repeated every `every` ms (0: once).
    void planDrop(Millis at, Millis downMs, Millis every);
    // Brings a dropped line back and runs planned drops when their time has come.
    void service(Millis now);
    bool lineDown() const { return downUntil_ >= 0; }
    // What the panel counts for whoever checks a run (the weigher: kilograms handed over), one
    // line without the panel's name; empty for a panel that counts nothing.
    virtual std::string counters() const { return {}; }

protected:
    // Queues a whole reply; applies the faults every protocol shares (noise, slow, trickle).
    // noiseExcluded is a byte the noise must not contain.
    void sendReply(std::vector<uint8_t> reply, Millis now, int noiseExcluded);
    virtual void onLineReset() {}
    std::mt19937& rng() { return rng_; }
    bool verbose() const { return verbose_; }
    void log(const std::string& text) const;

private:
    struct Chunk {
        Micros due;
        std::vector<uint8_t> bytes;
    };
    std::string name_;
    Protocol protocol_;
    PtyLink link_;
    FaultSet faults_;
    std::mt19937 rng_;
    std::deque<Chunk> outgoing_;
    Millis downUntil_ = -1;
    Millis dropAt_ = -1;
    Millis dropDown_ = 0;
    Millis dropEvery_ = 0;
    bool verbose_ = false;
    Micros turnaroundUs_ = 0;
    Micros charTimeUs_ = 0;
    // Paced mode: when the request's last byte is in, and when the line is free to send again.
    Micros requestEndUs_ = 0;
    Micros sendFreeUs_ = 0;
};

} // namespace panelsim
