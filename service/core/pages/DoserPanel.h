#pragma once
// The doser coefficient page without its window: "Прочитать" and "Записать" hand a request to
// the flotation poll thread through its ReadKD / WriteKD flags and wait up to 7 seconds for it,
// letting the window run meanwhile.
//
// Threads: main thread. The flags are shared with the flotation poll thread (atomics).

#include "Clock.h"

#include <array>
#include <atomic>
#include <functional>
#include <string>

namespace orvex {

class ServiceContext;
class TPUF_control;

class DoserPanel {
public:
    static constexpr int kWaitSeconds = 7;
    static constexpr int kWaitStepMs = 100;
    static constexpr const char* kPattern = "### ##0.00";

    // Cells in the order (1,1), (2,1), (1,2), (2,2): KDR1, KDR2, KDP1, KDP2.
    using Cells = std::array<std::string, 4>;

    struct Hooks {
        // Waits about ms milliseconds while the window processes its pending messages.
        std::function<void(int ms)> pause;
        // Yes/No question with caption "Внимание"; true for Yes.
        std::function<bool(const std::string& question)> ask;
    };

    // closing: the service's shutdown flag; a wait stops at once when it is set.
    DoserPanel(const Clock& clock, const std::atomic<bool>& closing, Hooks hooks);

    // "Прочитать": fills cells from the panel. flotation may be null.
    bool But_KD_ReadClick(TPUF_control* flotation, Cells& cells);
    // "Записать": stores cells in the panel and journals the write through journal.
    bool But_KD_WriteClick(TPUF_control* flotation, const Cells& cells, ServiceContext& journal);

    // The journal text of a write: "KDR1=…, KDR2=…, KDP1=…, KDP2=…, ".
    static std::string JournalText(const std::array<double, 4>& values);

private:
    enum class WaitResult { Done, TimedOut, Closing };
    WaitResult WaitForController(std::atomic<bool>& request);
    bool Finish(WaitResult result, std::atomic<bool>& request);

    const Clock& clock_;
    const std::atomic<bool>& closing_;
    Hooks hooks_;
};

} // namespace orvex
