/*
 * Holds what all panels share. receive records when a request would have finished arriving and
 * passes its bytes to the subclass's onBytes. sendReply applies noise, slow and trickle faults and
 * queues timed chunks in outgoing_. The caller then uses flush to write due chunks, nextDue to
 * know when to wake, and service to reopen a dropped line or run planned drops. Dropping the line
 * empties the queue and calls onLineReset, so no half request or reply survives it.
 */
#include "Panel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace panelsim {

Panel::Panel(std::string name, Protocol protocol, const std::string& linkPath, uint32_t seed)
    : name_(std::move(name)),
      protocol_(protocol),
      link_(linkPath),
      rng_(seed)
{
}

void Panel::log(const std::string& text) const
{
    std::fprintf(stderr, "orvex-panel-sim: %s: %s\n", name_.c_str(), text.c_str());
}

void Panel::setPace(int baudRate)
{
    constexpr Micros kBitsPerChar = 10;
    // Rounds the character time up. For example, at 9600 baud, 10,000,000 / 9600 gives 1042 µs.
    charTimeUs_ = baudRate > 0 ? (kBitsPerChar * 1'000'000 + baudRate - 1) / baudRate : 0;
}

void Panel::receive(std::span<const uint8_t> bytes, Micros nowUs)
{
    // On a line at speed the last of these bytes arrives this much later than the pty gave it.
    requestEndUs_ =
        charTimeUs_ > 0 ? std::max(requestEndUs_, nowUs) + charTimeUs_ * static_cast<Micros>(bytes.size()) : nowUs;
    onBytes(bytes, nowUs / 1000);
}

void Panel::sendReply(std::vector<uint8_t> reply, Millis now, int noiseExcluded)
{
    if (!link_.isOpen())
        return;
    // Draws bytes until there are value bytes, skipping noiseExcluded; a value of 0 or less adds
    // none.
    if (faults_.fires(FaultKind::Noise, rng_)) {
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<uint8_t> noise;
        while (noise.size() < static_cast<size_t>(faults_.value(FaultKind::Noise))) {
            const int b = byte(rng_);
            if (b != noiseExcluded)
                noise.push_back(static_cast<uint8_t>(b));
        }
        reply.insert(reply.begin(), noise.begin(), noise.end());
    }
    // Paced mode counts from the request's paced end, and otherwise from now.
    Micros start = (charTimeUs_ > 0 ? requestEndUs_ : now * 1000) + turnaroundUs_;
    if (faults_.fires(FaultKind::Slow, rng_))
        start += faults_.value(FaultKind::Slow) * 1000;
    // Byte after byte: trickled over a stretch (the last one at its end), or paced.
    const bool trickle = faults_.fires(FaultKind::Trickle, rng_) && reply.size() > 1;
    // Without pacing or trickle, the whole reply goes out as one chunk.
    if (!trickle && charTimeUs_ == 0) {
        outgoing_.push_back({start, std::move(reply)});
        return;
    }
    // A reply never starts before the previous paced reply has finished.
    start = std::max(start, sendFreeUs_);
    const Micros stretch = trickle ? faults_.value(FaultKind::Trickle) * 1000 : 0;
    // last is at least 1, so the division cannot be by zero. For example, 5 bytes trickled over
    // 100 ms fall due at 0, 25, 50, 75 and 100 ms, unless the character time spaces them further
    // apart.
    const auto last = static_cast<Micros>(std::max<size_t>(reply.size(), 2) - 1);
    Micros due = start;
    for (size_t i = 0; i < reply.size(); ++i) {
        due = std::max(start + stretch * static_cast<Micros>(i) / last, start + charTimeUs_ * static_cast<Micros>(i));
        outgoing_.push_back({due, {reply[i]}});
    }
    sendFreeUs_ = due + charTimeUs_;
}

bool Panel::flush(Micros nowUs)
{
    // Chunks are written in order and writing stops at the first one not yet due.
    while (!outgoing_.empty() && outgoing_.front().due <= nowUs && link_.isOpen()) {
        auto& bytes = outgoing_.front().bytes;
        const ssize_t n = link_.write(bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true; // the pty is full; try again at the next turn
            log("write failed");
            outgoing_.clear();
            return false;
        }
        // A partial write keeps the rest of the chunk for the next call.
        bytes.erase(bytes.begin(), bytes.begin() + n);
        if (!bytes.empty())
            return true;
        outgoing_.pop_front();
    }
    return true;
}

Micros Panel::nextDue() const
{
    Micros due = -1;
    auto take = [&due](Micros t) {
        if (t >= 0 && (due < 0 || t < due))
            due = t;
    };
    if (!outgoing_.empty() && link_.isOpen())
        take(outgoing_.front().due);
    // downUntil_ and dropAt_ are in ms, and nextDue answers in µs.
    take(downUntil_ >= 0 ? downUntil_ * 1000 : -1);
    take(dropAt_ >= 0 ? dropAt_ * 1000 : -1);
    return due;
}

void Panel::dropLine(Millis now, Millis downMs)
{
    link_.close();
    outgoing_.clear();
    onLineReset();
    downUntil_ = now + std::max<Millis>(downMs, 0);
    log("line down for " + std::to_string(downMs) + " ms");
}

void Panel::planDrop(Millis at, Millis downMs, Millis every)
{
    dropAt_ = at;
    dropDown_ = downMs;
    dropEvery_ = every;
}

void Panel::service(Millis now)
{
    if (dropAt_ >= 0 && now >= dropAt_) {
        // The next drop is scheduled even when the line is already down; only that one drop is
        // then skipped.
        dropAt_ = dropEvery_ > 0 ? dropAt_ + dropEvery_ : -1;
        if (!lineDown())
            dropLine(now, dropDown_);
    }
    if (downUntil_ >= 0 && now >= downUntil_) {
        std::string error;
        if (link_.open(error)) {
            downUntil_ = -1;
            log("line back on " + link_.devicePath());
        } else {
            // A failed reopen keeps the line down and retries after 1000 ms.
            downUntil_ = now + 1000; // try again in a second
            log(error);
        }
    }
}

} // namespace panelsim
