/*
 * Turns paths into text a POSIX shell reads back as literal words, and finds or spells out control
 * characters in UTF-8 text. Quoting leaves control characters as they are, so the check is a
 * separate call.
 */
#include <KelvoApp/LocalShell/KelvoShellPathEscaping.h>

namespace kelvo::KelvoShellPathEscaping {

namespace {

// The bytes of the control character that starts at `at`, 0 when none starts there. A C1
// character is two bytes in UTF-8, 0xC2 and 0x80 to 0x9F.
std::size_t controlLength(std::string_view text, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F)
        return 1;
    // A 0xC2 at the very end has no second byte and counts as no control.
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

} // namespace

std::string escape(const std::string& text)
{
    std::string result = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed and reopened around
        // an escaped one: it's becomes 'it'\''s'.
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    result += '\'';
    return result;
}

std::string commandLine(const std::vector<std::string>& paths)
{
    std::string result;
    for (const auto& path : paths) {
        result += escape(path);
        result += ' ';
    }
    return result;
}

bool holdsControlCharacter(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (controlLength(text, at) > 0)
            return true;
    }
    return false;
}

std::string withVisibleControls(std::string_view text)
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = controlLength(text, at);
        if (length == 0) {
            shown += text[at++];
            continue;
        }
        // The last byte equals the code point in both forms: ESC shows as \x1B, and 0xC2 0x85 as
        // \x85.
        const auto code = static_cast<unsigned char>(text[at + length - 1]);
        shown += "\\x";
        shown += hex[code >> 4];
        shown += hex[code & 0xF];
        at += length;
    }
    return shown;
}

} // namespace kelvo::KelvoShellPathEscaping
