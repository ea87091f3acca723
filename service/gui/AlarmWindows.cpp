/*
 * Shows drained events either in the shared alarm window or in a new window that this object keeps
 * in own_ until it is destroyed.
 */
#include "AlarmWindows.h"

#include "Showerr.h"

namespace orvex {

AlarmWindows::AlarmWindows(TShowErrorForm* shared) : shared_(shared) {}

AlarmWindows::~AlarmWindows() = default;

void AlarmWindows::ShowInSharedWindow(const TEventFIFO_Rec& event)
{
    // With no shared window, the event is not displayed.
    if (shared_ != nullptr)
        shared_->ShowEvent(event.text, event.moment, event.kind);
}

void AlarmWindows::ShowInNewWindow(const TEventFIFO_Rec& event, int left, int top)
{
    auto window = std::make_unique<TShowErrorForm>();
    window->ShowEvent(event.text, event.moment, event.kind);
    window->move(left, top);
    own_.push_back(std::move(window));
}

} // namespace orvex
