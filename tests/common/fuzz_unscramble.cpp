// Any stored password text must unscramble, or be refused, without leaving its bounds.
#include "Scrambler.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto password = orvex::UnscramblePassword(text);
    if (password && password->size() > 3 * (text.size() / 4))
        __builtin_trap(); // each pair of four digits gives one character of at most 3 UTF-8 bytes
    return 0;
}
