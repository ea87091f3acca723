// Settings text of any shape must be read without reading or writing out of bounds.
#include "IniFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    orvex::IniFile ini("/nonexistent/fuzz.INI");
    ini.BeginUpdate(); // never reaches the disk
    ini.SetText(text);
    // Section and key names taken from the input itself, so matches actually happen.
    const size_t open = text.find('[');
    const size_t close = text.find(']', open == std::string::npos ? 0 : open);
    const std::string section =
        open != std::string::npos && close != std::string::npos ? text.substr(open + 1, close - open - 1) : "main";
    const size_t equals = text.find('=');
    const size_t lineStart = equals == std::string::npos ? 0 : text.rfind('\n', equals);
    const std::string key = equals == std::string::npos
                                ? "Size"
                                : text.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                              equals - (lineStart == std::string::npos ? 0 : lineStart + 1));
    (void)ini.ReadString(section, key, "");
    (void)ini.ReadInteger(section, key, 0);
    (void)ini.ReadFloat(section, key, 0.0);
    (void)ini.ReadBool(section, key, false);
    ini.WriteString(section, key, "value");
    ini.WriteFloat(section, "AVal1", 1.5);
    (void)ini.ReadFloat(section, "AVal1", 0.0);
    return 0;
}
