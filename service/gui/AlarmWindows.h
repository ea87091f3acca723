#pragma once
// The event drain's alarm display: the shared alarm window, and per-event windows created for
// events that ask for their own. Per-event windows stay (hidden once closed) until the program
// ends. Main thread only.

#include "Eventlog.h"

#include <memory>
#include <vector>

namespace orvex {

class TShowErrorForm;

class AlarmWindows final : public AlarmSink {
public:
    // shared: the window ShowErrorForm created at program start (not owned).
    explicit AlarmWindows(TShowErrorForm* shared);
    ~AlarmWindows() override;

    void ShowInSharedWindow(const TEventFIFO_Rec& event) override;
    void ShowInNewWindow(const TEventFIFO_Rec& event, int left, int top) override;

    TShowErrorForm* Shared() const { return shared_; }
    const std::vector<std::unique_ptr<TShowErrorForm>>& OwnWindows() const { return own_; }

private:
    TShowErrorForm* shared_;
    std::vector<std::unique_ptr<TShowErrorForm>> own_;
};

} // namespace orvex
