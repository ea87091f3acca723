// A spool segment of any shape is read without reading or writing out of bounds: the records
// that come out are whole and in order, and anything stepped over or cut off is reported. And
// damage never costs a record it did not touch: a segment built from the input and then damaged
// as the input says gives back every record whose bytes are intact.
#include "SpoolBackFill.h"
#include "SpoolFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvex;

struct Read {
    SpoolRecord Record;
    uint64_t Start; // where its bytes begin in the file
};

// Reads bytes as a segment file; reports counts the reader's reports.
std::vector<Read> ReadAll(const std::string& bytes, int& reports, SpoolReader::Step& last, bool& notSpool)
{
    std::vector<Read> out;
    const int fd = ::memfd_create("segment", MFD_CLOEXEC);
    if (fd < 0)
        __builtin_trap();
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        __builtin_trap();
    SpoolReader reader(fd, "fuzz", [&](const std::string&) { ++reports; });
    SpoolRecord record;
    while ((last = reader.Next(record)) == SpoolReader::Step::Record)
        out.push_back({record, reader.Offset() - EncodeSpoolRecord(record).size()});
    notSpool = reader.NotASpool();
    ::close(fd);
    return out;
}

void RawInput(const std::string& input)
{
    int reports = 0;
    SpoolReader::Step step;
    bool notSpool = false;
    uint64_t lastSeq = 0;
    uint64_t readBytes = kSpoolMagic.size();
    for (const Read& read : ReadAll(input, reports, step, notSpool)) {
        // Every record handed out is one that is in the input, whole, after the one before.
        const std::string encoded = EncodeSpoolRecord(read.Record);
        if (read.Record.Seq <= lastSeq || input.compare(read.Start, encoded.size(), encoded) != 0)
            __builtin_trap();
        lastSeq = read.Record.Seq;
        readBytes += encoded.size();
        // What the back-fill does with a record's text.
        (void)ClassifyStatement(read.Record.Text).SupersedeKey();
        (void)InsertUnlessPresent(read.Record.Text);
    }
    // Bytes that were not records (damage, a torn tail, not a spool at all) are reported.
    const bool clean = input.empty() || (!notSpool && step == SpoolReader::Step::End && readBytes == input.size());
    if (!clean && reports == 0)
        __builtin_trap();
}

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return size_ == 0; }
    size_t Left() const { return size_; }
    uint8_t Take()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

void BuiltAndDamaged(Bytes in)
{
    std::vector<SpoolRecord> records;
    std::vector<uint64_t> starts;
    std::string file(kSpoolMagic);
    uint64_t seq = 0;
    const int count = 1 + in.Take() % 8;
    for (int i = 0; i < count; ++i) {
        SpoolRecord record;
        seq += 1 + in.Take() % 3;
        record.Seq = seq;
        record.Kind = static_cast<SpoolKind>(in.Take() % kSpoolKindCount);
        record.Moment = 45000.0 + i;
        const int length = in.Take() % 48;
        for (int c = 0; c < length; ++c)
            record.Text += static_cast<char>(in.Take());
        starts.push_back(file.size());
        file += EncodeSpoolRecord(record);
        records.push_back(std::move(record));
    }
    const std::string original = file;
    // Damage: bytes set or flipped, the file cut short.
    while (in.Left() >= 3 && !file.empty()) {
        const uint8_t op = in.Take();
        const size_t at = ((static_cast<size_t>(in.Take()) << 8) | in.Take()) % file.size();
        switch (op % 3) {
        case 0:
            file[at] = static_cast<char>(file[at] ^ (in.Take() | 1));
            break;
        case 1:
            file[at] = static_cast<char>(in.Take());
            break;
        default:
            file.resize(at);
            break;
        }
    }
    int reports = 0;
    SpoolReader::Step step;
    bool notSpool = false;
    const std::vector<Read> reads = ReadAll(file, reports, step, notSpool);
    if (file.size() < kSpoolMagic.size() || file.compare(0, kSpoolMagic.size(), kSpoolMagic) != 0)
        return; // not a spool file any more
    // A record the damage made up (a checksum that happens to hold) may hide the ones after it.
    std::vector<bool> returned(records.size(), false);
    for (const Read& read : reads) {
        bool original = false;
        for (size_t i = 0; i < records.size(); ++i)
            if (starts[i] == read.Start && records[i].Seq == read.Record.Seq &&
                EncodeSpoolRecord(records[i]) == EncodeSpoolRecord(read.Record)) {
                returned[i] = original = true;
            }
        if (!original)
            return;
    }
    bool missing = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string encoded = EncodeSpoolRecord(records[i]);
        const bool intact = starts[i] + encoded.size() <= file.size() &&
                            file.compare(starts[i], encoded.size(), original, starts[i], encoded.size()) == 0;
        if (intact && !returned[i])
            __builtin_trap();
        // A record the file still holds a part of and that did not come out is reported.
        missing = missing || (!returned[i] && starts[i] < file.size());
    }
    if (missing && reports == 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RawInput(std::string(reinterpret_cast<const char*>(data), size));
    BuiltAndDamaged(Bytes(data, size));
    return 0;
}
