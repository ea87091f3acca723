// A spool segment of any shape is read without reading or writing out of bounds: the records
// that come out are whole and in order, and anything stepped over or cut off is reported.
#include "SpoolBackFill.h"
#include "SpoolFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvex;
    const int fd = ::memfd_create("segment", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    int reports = 0;
    SpoolReader reader(fd, "fuzz", [&](const std::string&) { ++reports; });
    SpoolRecord record;
    SpoolReader::Step step;
    uint64_t lastSeq = 0;
    uint64_t readBytes = kSpoolMagic.size();
    while ((step = reader.Next(record)) == SpoolReader::Step::Record) {
        // Every record handed out is one that is in the input, whole, after the one before.
        const std::string encoded = EncodeSpoolRecord(record);
        if (record.Seq <= lastSeq || input.find(encoded) == std::string::npos)
            __builtin_trap();
        lastSeq = record.Seq;
        readBytes += encoded.size();
        // What the back-fill does with a record's text.
        (void)ClassifyStatement(record.Text).SupersedeKey();
        (void)InsertUnlessPresent(record.Text);
    }
    // Bytes that were not records (damage, a torn tail, not a spool at all) are reported.
    const bool clean = size == 0 || (!reader.NotASpool() && step == SpoolReader::Step::End && readBytes == size);
    if (!clean && reports == 0)
        __builtin_trap();
    ::close(fd);
    return 0;
}
