// Reply validation and register decoding on arbitrary line bytes, both as pure functions and
// through a whole link exchange over a scripted port. Decoded words must stay within 16 bits
// and nothing may be read or written outside the buffers.

#include "AsciiFrame.h"
#include "Asciilink.h"
#include "FakeClock.h"
#include "ScriptedLink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace orvex;

namespace {

constexpr int kMaxCount = 64;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckPure(const std::string& line, int32_t count, bool isLong)
{
    std::string answer = line;
    const auto check = asciiframe::CheckReply("/A", answer);
    if (check != asciiframe::ReplyCheck::Ok) {
        // A rejected reply must leave the caller's string exactly as it was.
        Require(answer == line);
        return;
    }
    // On success the string is cut down to its data part, which must still be a substring of the
    // original line.
    Require(line.find(answer) != std::string::npos);
    std::array<int32_t, kMaxCount> values{};
    // Only 16-bit word reads are range-checked; longs may take any 32-bit value.
    if (asciiframe::DecodeInts(answer, count, isLong, values) == asciiframe::DecodeResult::Ok && !isLong) {
        for (int k = 0; k < count; ++k)
            Require(values[static_cast<std::size_t>(k)] >= 0 && values[static_cast<std::size_t>(k)] <= 0xFFFF);
    }
    std::array<bool, kMaxCount> bits{};
    // Its result is ignored; the only demand is that it stays within bits.
    asciiframe::DecodeBits(answer, count, bits);
}

void CheckExchange(const uint8_t* data, std::size_t size, int32_t count, int op)
{
    test::FakeClock clock;
    auto port = std::make_unique<test::ScriptedLink>(&clock);
    test::ScriptedLink* scripted = port.get();
    TAsciiLink link(std::move(port), clock);
    link.SetActive(true);
    // The fuzzed bytes are the port's whole reply to the one request this exchange sends.
    scripted->QueueReply(test::ScriptedLink::Bytes(data, data + size));
    std::array<int32_t, kMaxCount> values{};
    std::array<bool, kMaxCount> bits{};
    bool ok = false;
    switch (op) {
    case 0:
        ok = link.GetIntArray(0, count, values, false);
        break;
    case 1:
        ok = link.GetIntArray(0, count, values, true);
        break;
    default:
        ok = link.GetBitArray(0, count, bits);
        break;
    }
    // ResultStr holds the received line, which must never exceed the link's reply limit whatever
    // the port delivered.
    Require(link.ResultStr().size() <= TAsciiLink::kMaxReplyChars);
    if (ok && op == 0) {
        for (int k = 0; k < count; ++k)
            Require(values[static_cast<std::size_t>(k)] >= 0 && values[static_cast<std::size_t>(k)] <= 0xFFFF);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the operation (0 word read, 1 long read, 2 bit read). The second gives
    // a count of 0 to 64; for example, 200 % 65 = 5. The rest is the reply line.
    const int op = data[0] % 3;
    const int32_t count = data[1] % (kMaxCount + 1);
    const std::string line(reinterpret_cast<const char*>(data + 2), size - 2);
    CheckPure(line, count, op == 1);
    CheckExchange(data + 2, size - 2, count, op);
    return 0;
}
