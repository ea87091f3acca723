#pragma once
// The conveyor weigher panel. Each weigher total counts the kilograms weighed since the
// service last took it over; an acknowledgement of v at the block 62 + 2 x (total - 52)
// subtracts v (once per sequence number) and the block's second long reads back the sequence.

#include "AsciiPanel.h"

#include <array>

namespace panelsim {

class WeigherPanel final : public AsciiPanel {
public:
    // Bits: conveyor running.
    static constexpr unsigned kConveyor1 = 10;  // BKK1
    static constexpr unsigned kConveyor20 = 11; // BKK20
    static constexpr unsigned kConveyor3 = 12;  // BKK3
    static constexpr unsigned kConveyor2 = 105; // BKK2
    // Words: belt load, t/h.
    static constexpr unsigned kLoad1 = 50; // TNK1
    static constexpr unsigned kLoad2 = 51; // TNK2
    static constexpr unsigned kLoad3 = 52; // TNK3
    // Longs: weigher totals (G_1T1, G_1T20, G_1T21, G_1T3) and their acknowledgement blocks.
    static constexpr unsigned kFirstTotal = 52;
    static constexpr unsigned kTotals = 4;
    static constexpr unsigned kFirstAck = 62;

    WeigherPanel(const std::string& linkPath, uint32_t seed, int unit);

    // "G_1T1=<kg> G_1T20=<kg> G_1T21=<kg> G_1T3=<kg>": what each total handed over since start.
    std::string counters() const override;

protected:
    void refresh(double t) override;
    void afterWrite(const AsciiRequest& request) override;

private:
    void weigh(double t);

    std::array<double, kTotals> kilograms_{};
    std::array<int64_t, kTotals> lastSequence_{};
    std::array<int64_t, kTotals> handedOver_{};
    std::array<double, kTotals> rateKgPerSec_{};
    double lastT_ = 0;
};

} // namespace panelsim
