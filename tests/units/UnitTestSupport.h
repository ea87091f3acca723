#pragma once
// Shared pieces of the unit controller tests: a link wired to a scripted panel, the events put
// so far, and fixed calendar moments.

#include "Asciilink.h"
#include "DateTime.h"
#include "Eventlog.h"
#include "FakeServiceContext.h"
#include "PanelPeer.h"

#include <memory>
#include <string>
#include <vector>

namespace orvex::test {

// Takes every event put so far out of the service queue.
inline std::vector<std::string> TakeEvents()
{
    std::vector<std::string> texts;
    TEventFIFO_Rec record;
    while (EventFIFO().Get(record)) {
        texts.push_back(record.text);
    }
    return texts;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    for (const auto& t : texts) {
        if (t == text) {
            return true;
        }
    }
    return false;
}

// 16 December 2026 at h:m:s.
inline TDateTime At(int hour, int minute, int second = 0, int day = 16)
{
    return EncodeDateTime(2026, 12, day, hour, minute, second, 0);
}

// A panel on a pty and a real link registered in the context under linkName.
struct PanelOnPty {
    PanelOnPty(FakeServiceContext& context, const std::string& linkName)
        : link(std::make_unique<TAsciiLink>())
    {
        context.AddLink(linkName, link.get());
    }
    PanelPeer peer;
    std::unique_ptr<TAsciiLink> link;
};

} // namespace orvex::test
