/*
 * Escapes one text as a single tab-separated field and reverses it. UnescapeField(EscapeField(x))
 * gives x back, and UnescapeField fails on any backslash not followed by one of the four escape
 * letters.
 */
#include "FieldEscape.h"

namespace orvex {

std::string EscapeField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        // Escaping the backslash itself keeps a literal backslash followed by 't' from reading
        // back as a tab.
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool UnescapeField(std::string_view field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A trailing lone backslash, as in "ab\", is an error.
        if (++i >= field.size())
            return false;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        // An unknown escape such as "\x" fails rather than passing through.
        default:
            return false;
        }
    }
    return true;
}

} // namespace orvex
