#pragma once
// The five panel links of the main window, configured as the window stores them, owned for the
// life of the service so that the controllers can find theirs by name.

#include "Asciilink.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class AsciiLinkSet {
public:
    // Makes the port of one link; tests hand in scripted ports.
    using PortFactory = std::function<std::unique_ptr<ByteLink>()>;

    // The five links on real serial ports.
    AsciiLinkSet();
    explicit AsciiLinkSet(const PortFactory& factory, const Clock& clock = DefaultClock());

    // The link named name ("AsciiLink_PUO1" ...), or nullptr.
    TAsciiLink* Find(const std::string& name) const;
    // Names in the order of the object index (jig panels 1 to 3, hydrosizer, weigher).
    std::vector<std::string> Names() const;

private:
    void Add(const std::string& name, const std::string& portName, bool withEmulation, const PortFactory& factory,
             const Clock& clock);

    std::vector<std::pair<std::string, std::unique_ptr<TAsciiLink>>> links_;
};

} // namespace orvex
