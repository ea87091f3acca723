/*
 * Ties a SpoolWriter to a SpoolCursor built over it. Open goes to the writer, while Close and the
 * destructor close the cursor before the writer.
 */
#include "Spool.h"

namespace orvex {

// The cursor takes writer_ already built, since writer_ is declared first.
Spool::Spool(Report report) : writer_(std::move(report)), cursor_(writer_) {}

Spool::~Spool()
{
    Close();
}

bool Spool::Open(const std::string& folder, int64_t capBytes, int64_t segmentBytes, int flushIntervalMs)
{
    return writer_.Open(folder, capBytes, segmentBytes, flushIntervalMs);
}

void Spool::Close()
{
    cursor_.Close(); // its files first: the writer may remove them
    writer_.Close();
}

const char* SpoolStateName(SpoolState state)
{
    switch (state) {
    case SpoolState::Ok:
        return "ok";
    case SpoolState::RefusingDisk:
        return "refusing_disk";
    case SpoolState::CouldNotOpen:
        return "could_not_open";
    case SpoolState::Off:
        break;
    }
    return "off";
}

} // namespace orvex
