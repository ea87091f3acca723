#pragma once
// A jig panel: 16 words at 120..135 with working and idle periods.

#include "AsciiPanel.h"

namespace panelsim {

struct JigTiming {
    double workSec = 300;    // KKP > 0 for this long ...
    double idleSec = 120;    // ... then KKP = 0 for this long
    double unloadedSec = 60; // first part of a working period with TN below 100
};

class JigPanel final : public AsciiPanel {
public:
    static constexpr unsigned kBlockStart = 120;
    static constexpr unsigned kBlockWords = 16;

    JigPanel(int index, const std::string& linkPath, uint32_t seed, int unit, JigTiming timing);

protected:
    void refresh(double t) override;

private:
    int index_;
    JigTiming timing_;
};

} // namespace panelsim
