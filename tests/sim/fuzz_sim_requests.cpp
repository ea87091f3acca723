// Arbitrary bytes as requests to the simulated panels: the framing and the register spaces
// must hold whatever a master sends.

#include "FlotationPanel.h"
#include "JigPanel.h"
#include "WeigherPanel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace {

struct Panels {
    panelsim::FlotationPanel flotation{"/nonexistent/puf", 1};
    panelsim::WeigherPanel weigher{"/nonexistent/pkn", 1, 1};
    panelsim::JigPanel jig{1, "/nonexistent/puo1", 1, 1, {}};
    bool ready = false;
    Panels()
    {
        std::string error;
        ready = flotation.init(error);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Panels panels;
    static panelsim::Millis now = 0;
    if (size == 0 || !panels.ready)
        return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    now += 100; // a silence between inputs, so each starts a fresh frame
    switch (data[0] % 3) {
    case 0:
        panels.flotation.onBytes(bytes, now);
        break;
    case 1:
        panels.weigher.onBytes(bytes, now);
        break;
    default:
        panels.jig.onBytes(bytes, now);
        break;
    }
    return 0;
}
