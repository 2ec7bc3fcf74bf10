/*
 * Defines the character replacement tables a terminal can switch to and maps designation bytes to
 * them. Each table is a constant built once from key and character pairs, and lookups hand out
 * pointers to these constants, so nothing is copied or freed. A table lists only the bytes that
 * differ from ASCII; the rest yield 0, meaning unchanged.
 */
#include <Tervex/CharSets.h>

namespace tervex {

CharSet::CharSet(std::initializer_list<std::pair<char, char32_t>> replacements)
{
    for (auto [key, value] : replacements) {
        // Keys must be below 0x80, as the byte indexes an array of 128 entries.
        auto byte = static_cast<std::uint8_t>(key);
        // Zero marks a free slot, so a key listed twice counts once in `size_` and its later value
        // wins.
        if (map_[byte] == 0)
            ++size_;
        map_[byte] = value;
    }
}

const CharSet* CharSets::defaultCharset = nullptr;

namespace {

// Turns lower-case letters into line drawing: "lqk" gives U+250C, U+2500, U+2510, the top edge of
// a box.
const CharSet decSpecialGraphics{
    {'`', U'\u25C6'}, {'a', U'\u2592'}, {'b', U'\u2409'}, {'c', U'\u240C'}, {'d', U'\u240D'}, {'e', U'\u240A'},
    {'f', U'\u00B0'}, {'g', U'\u00B1'}, {'h', U'\u2424'}, {'i', U'\u240B'}, {'j', U'\u2518'}, {'k', U'\u2510'},
    {'l', U'\u250C'}, {'m', U'\u2514'}, {'n', U'\u253C'}, {'o', U'\u23BA'}, {'p', U'\u23BB'}, {'q', U'\u2500'},
    {'r', U'\u23BC'}, {'s', U'\u23BD'}, {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'},
    {'x', U'\u2502'}, {'y', U'\u2264'}, {'z', U'\u2265'}, {'{', U'\u03C0'}, {'|', U'\u2260'}, {'}', U'\u00A3'},
    {'~', U'\u00B7'},
};
const CharSet unitedKingdom{{'#', U'\u00A3'}};
// Has no entries, so `find` returns 0 for every byte and text prints as plain ASCII.
const CharSet unitedStates{};
// Replacements do not chain within a lookup: `find` gives '|' for ']', although '|' itself is
// replaced by 'f'.
const CharSet dutch{
    {'#', U'\u00A3'}, {'@', U'\u00BE'}, {'[', U'\u0133'}, {'\\', U'\u00BD'}, {']', U'|'},
    {'{', U'\u00A8'}, {'|', U'f'}, {'}', U'\u00BC'}, {'~', U'\u00B4'},
};
const CharSet finnish{
    {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00C5'}, {'^', U'\u00DC'}, {'`', U'\u00E9'},
    {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
};
const CharSet french{
    {'#', U'\u00A3'}, {'@', U'\u00E0'}, {'[', U'\u00B0'}, {'\\', U'\u00E7'}, {']', U'\u00A7'},
    {'{', U'\u00E9'}, {'|', U'\u00F9'}, {'}', U'\u00E8'}, {'~', U'\u00A8'},
};
const CharSet frenchCanadian{
    {'@', U'\u00E0'}, {'[', U'\u00E2'}, {'\\', U'\u00E7'}, {']', U'\u00EA'}, {'^', U'\u00EE'},
    {'`', U'\u00F4'}, {'{', U'\u00E9'}, {'|', U'\u00F9'}, {'}', U'\u00E8'}, {'~', U'\u00FB'},
};
const CharSet german{
    {'@', U'\u00A7'}, {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00DC'},
    {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00FC'}, {'~', U'\u00DF'},
};
const CharSet italian{
    {'#', U'\u00A3'}, {'@', U'\u00A7'}, {'[', U'\u00B0'}, {'\\', U'\u00E7'}, {']', U'\u00E9'},
    {'`', U'\u00F9'}, {'{', U'\u00E0'}, {'|', U'\u00F2'}, {'}', U'\u00E8'}, {'~', U'\u00EC'},
};
const CharSet norwegianDanish{
    {'@', U'\u00C4'}, {'[', U'\u00C6'}, {'\\', U'\u00D8'}, {']', U'\u00C5'}, {'^', U'\u00DC'},
    {'`', U'\u00E4'}, {'{', U'\u00E6'}, {'|', U'\u00F8'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
};
const CharSet spanish{
    {'#', U'\u00A3'}, {'@', U'\u00A7'}, {'[', U'\u00A1'}, {'\\', U'\u00D1'}, {']', U'\u00BF'},
    {'{', U'\u00B0'}, {'|', U'\u00F1'}, {'}', U'\u00E7'},
};
// Equals the Finnish table plus a replacement for '@'.
const CharSet swedish{
    {'@', U'\u00C9'}, {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00C5'}, {'^', U'\u00DC'},
    {'`', U'\u00E9'}, {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
};
// The only table here that replaces '_'.
const CharSet swiss{
    {'#', U'\u00F9'}, {'@', U'\u00E0'}, {'[', U'\u00E9'}, {'\\', U'\u00E7'}, {']', U'\u00EA'}, {'^', U'\u00EE'},
    {'_', U'\u00E8'}, {'`', U'\u00F4'}, {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00FC'}, {'~', U'\u00FB'},
};

} // namespace

const std::map<std::uint8_t, const CharSet*>& CharSets::all()
{
    // Several bytes may share one table, as '5' and 'C' do, so a table cannot be traced back to a
    // single byte. A byte not listed has no entry, which a lookup must allow for.
    static const std::map<std::uint8_t, const CharSet*> sets{
        {'0', &decSpecialGraphics}, {'2', &decSpecialGraphics}, {'A', &unitedKingdom}, {'B', &unitedStates},
        {'4', &dutch}, {'5', &finnish}, {'C', &finnish}, {'R', &french}, {'Q', &frenchCanadian},
        {'K', &german}, {'Y', &italian}, {'6', &norwegianDanish}, {'E', &norwegianDanish},
        {'Z', &spanish}, {'7', &swedish}, {'H', &swedish}, {'=', &swiss},
    };
    return sets;
}

} // namespace tervex
