#pragma once
// Shared pieces of the unit controller tests: a link wired to a scripted panel and fixed
// calendar moments.

#include "Asciilink.h"
#include "DateTime.h"
#include "EventReader.h"
#include "FakeServiceContext.h"
#include "PanelPeer.h"

#include <memory>
#include <string>
#include <vector>

namespace orvex::test {

// 16 December 2026 at h:m:s.
inline TDateTime At(int hour, int minute, int second = 0, int day = 16)
{
    return EncodeDateTime(2026, 12, day, hour, minute, second, 0);
}

// A panel on a pty and a real link registered in the context under linkName.
struct PanelOnPty {
    PanelOnPty(FakeServiceContext& context, const std::string& linkName) : link(std::make_unique<TAsciiLink>())
    {
        context.AddLink(linkName, link.get());
    }
    PanelPeer peer;
    std::unique_ptr<TAsciiLink> link;
};

} // namespace orvex::test
