/*
 * Builds the fixed set of ASCII panel links, one per plant unit named in kPlantUnits, each on its
 * own serial port with the same speed, framing and initial read command. Callers look a link up by
 * its unit name. Ports come from the factory, so another port type can stand in for SerialPort.
 */
#include "AsciiLinkSet.h"

#include "ByteLink.h"
#include "PlantUnits.h"
#include "SerialPort.h"

namespace orvex {

namespace {

// The jig panels' emulation lists: entry i is the digit (i + 1) mod 10.
constexpr int kEmulEntries = 150;

std::vector<std::string> DigitList()
{
    std::vector<std::string> list;
    list.reserve(kEmulEntries);
    // Entries run "1", "2", ..., "9", "0", "1", ..., so entry 9 is "0".
    for (int i = 0; i < kEmulEntries; ++i)
        list.push_back(std::to_string((i + 1) % 10));
    return list;
}

} // namespace

AsciiLinkSet::AsciiLinkSet() : AsciiLinkSet([] { return std::make_unique<SerialPort>(); }) {}

AsciiLinkSet::AsciiLinkSet(const PortFactory& factory, const Clock& clock)
{
    Add(kPlantUnits[UNIT_PUO1].Link, "COM2", true, factory, clock);
    Add(kPlantUnits[UNIT_PUO2].Link, "COM1", true, factory, clock);
    Add(kPlantUnits[UNIT_PUO3].Link, "COM11", true, factory, clock);
    Add(kPlantUnits[UNIT_PUG].Link, "COM5", false, factory, clock);
    Add(kPlantUnits[UNIT_PKN].Link, "COM6", false, factory, clock);
}

void AsciiLinkSet::Add(const std::string& name, const std::string& portName, bool withEmulation,
                       const PortFactory& factory, const Clock& clock)
{
    auto link = std::make_unique<TAsciiLink>(factory(), clock);
    link->SetPortName(portName);
    link->SetSpeed(57600);
    link->SetSTX("/");
    link->SetSTX1("/A");
    link->SetUnitID(1);
    link->SetCommandLine("RW000001");
    link->UpdateQueryString();
    // Of the five links, only the three PUO panels get emulation lists; PUG and PKN are added
    // without them.
    if (withEmulation) {
        link->SetEmulIntArray(DigitList());
        link->SetEmulLongArray(DigitList());
    }
    links_.emplace_back(name, std::move(link));
}

// A linear search in insertion order: the first link with the name wins, and nullptr is returned
// when none matches. The set keeps ownership of the returned link.
TAsciiLink* AsciiLinkSet::Find(const std::string& name) const
{
    for (const auto& [linkName, link] : links_) {
        if (linkName == name)
            return link.get();
    }
    return nullptr;
}

std::vector<std::string> AsciiLinkSet::Names() const
{
    std::vector<std::string> names;
    // Names come back in the order the links were added.
    for (const auto& entry : links_)
        names.push_back(entry.first);
    return names;
}

} // namespace orvex
