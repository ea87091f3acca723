// Arbitrary bytes as the panel's reply to each of the master's operations.
#include "FakeClock.h"
#include "Modbusio.h"
#include "ScriptedLink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace orvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t operation = data[0];
    const uint8_t slave = data[1];
    // A single byte, so the caller's buffer in the block read holds 0 to 255 bytes, including an
    // empty one.
    const size_t capacity = data[2];
    const std::vector<uint8_t> reply(data + 3, data + size);

    test::FakeClock clock;
    auto owned = std::make_unique<test::ScriptedLink>(&clock);
    test::ScriptedLink* link = owned.get();
    // The microseconds callback does nothing, so any waits in the bus cost no real time.
    TModBUS bus(std::move(owned), clock, [](std::chrono::microseconds) {});
    // Connecting to a scripted link must work; a failure here is a harness fault, not a finding.
    if (!bus.Connect(9600))
        __builtin_trap();
    bus.DevAddr = slave;
    // One reply is queued for whichever operation follows.
    link->QueueReply(reply);

    int32_t word = 0;
    float value = 0;
    switch (operation % 4) {
    case 0:
        bus.ReadWord(0x1234, word);
        break;
    case 1:
        bus.ReadFloat(0x1234, value);
        break;
    case 2:
        bus.WriteFloat(0x1234, 1.0f);
        break;
    default: {
        // A caller's buffer of any size, exactly as large as it says.
        std::vector<uint8_t> buffer(capacity);
        bus.FuncCode = 3;
        bus.SendComBlock(bus.TxBuf.data(), 6);
        bus.ReciveComBlock(buffer);
        // A count larger than the caller's buffer would mean more bytes were taken than that
        // buffer can hold.
        if (bus.RxCount > static_cast<int32_t>(capacity))
            __builtin_trap();
        break;
    }
    }
    return 0;
}
