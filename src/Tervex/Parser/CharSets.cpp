/*
 * Holds the replacement tables of the terminal character sets and finds them by designation byte.
 * A table lists just the characters that differ from ASCII, each with the text to show instead,
 * and CharSets::all maps a designation byte to a table's address. The tables are constants private
 * to this file, so other code reaches them through those pointers.
 */
#include <Tervex/Parser/CharSets.h>

#include <string>

namespace tervex {

// Null, not the empty table that 'B' selects, so test it before a lookup.
const CharsetTranslation* CharSets::defaultCharset = nullptr;

namespace {

// Covers each character from 0x60 to 0x7E, so lower-case letters are replaced while capitals and
// digits pass through: "lqk" becomes the top edge of a box, U+250C U+2500 U+2510.
const CharsetTranslation decSpecialGraphics{
    {'`', "\u25C6"},
    {'a', "\u2592"},
    {'b', "\u2409"},
    {'c', "\u240C"},
    {'d', "\u240D"},
    {'e', "\u240A"},
    {'f', "\u00B0"},
    {'g', "\u00B1"},
    {'h', "\u2424"},
    {'i', "\u240B"},
    {'j', "\u2518"},
    {'k', "\u2510"},
    {'l', "\u250C"},
    {'m', "\u2514"},
    {'n', "\u253C"},
    {'o', "\u23BA"},
    {'p', "\u23BB"},
    {'q', "\u2500"},
    {'r', "\u23BC"},
    {'s', "\u23BD"},
    {'t', "\u251C"},
    {'u', "\u2524"},
    {'v', "\u2534"},
    {'w', "\u252C"},
    {'x', "\u2502"},
    {'y', "\u2264"},
    {'z', "\u2265"},
    {'{', "\u03C0"},
    {'|', "\u2260"},
    {'}', "\u00A3"},
    {'~', "\u00B7"},
};
const CharsetTranslation unitedKingdom{{'#', "\u00A3"}};
// Empty because ASCII needs no replacement; with it, 'B' maps to a real table and not to null.
const CharsetTranslation unitedStates;
// Look each character up once: ']' gives '|', itself a key here, and a second pass would turn that
// into 'f'.
const CharsetTranslation dutch{
    {'#', "\u00A3"},
    {'@', "\u00BE"},
    {'[', "\u0133"},
    {'\\', "\u00BD"},
    {']', "|"},
    {'{', "\u00A8"},
    {'|', "f"},
    {'}', "\u00BC"},
    {'~', "\u00B4"},
};
// Differs from the Swedish table just in leaving '@' unchanged.
const CharsetTranslation finnish{
    {'[', "\u00C4"},
    {'\\', "\u00D6"},
    {']', "\u00C5"},
    {'^', "\u00DC"},
    {'`', "\u00E9"},
    {'{', "\u00E4"},
    {'|', "\u00F6"},
    {'}', "\u00E5"},
    {'~', "\u00FC"},
};
const CharsetTranslation french{
    {'#', "\u00A3"},
    {'@', "\u00E0"},
    {'[', "\u00B0"},
    {'\\', "\u00E7"},
    {']', "\u00A7"},
    {'{', "\u00E9"},
    {'|', "\u00F9"},
    {'}', "\u00E8"},
    {'~', "\u00A8"},
};
// Unlike the French table, this one leaves '#' unchanged and replaces '^' and '`'.
const CharsetTranslation frenchCanadian{
    {'@', "\u00E0"},
    {'[', "\u00E2"},
    {'\\', "\u00E7"},
    {']', "\u00EA"},
    {'^', "\u00EE"},
    {'`', "\u00F4"},
    {'{', "\u00E9"},
    {'|', "\u00F9"},
    {'}', "\u00E8"},
    {'~', "\u00FB"},
};
const CharsetTranslation german{
    {'@', "\u00A7"},
    {'[', "\u00C4"},
    {'\\', "\u00D6"},
    {']', "\u00DC"},
    {'{', "\u00E4"},
    {'|', "\u00F6"},
    {'}', "\u00FC"},
    {'~', "\u00DF"},
};
const CharsetTranslation italian{
    {'#', "\u00A3"},
    {'@', "\u00A7"},
    {'[', "\u00B0"},
    {'\\', "\u00E7"},
    {']', "\u00E9"},
    {'`', "\u00F9"},
    {'{', "\u00E0"},
    {'|', "\u00F2"},
    {'}', "\u00E8"},
    {'~', "\u00EC"},
};
const CharsetTranslation norwegianDanish{
    {'@', "\u00C4"},
    {'[', "\u00C6"},
    {'\\', "\u00D8"},
    {']', "\u00C5"},
    {'^', "\u00DC"},
    {'`', "\u00E4"},
    {'{', "\u00E6"},
    {'|', "\u00F8"},
    {'}', "\u00E5"},
    {'~', "\u00FC"},
};
const CharsetTranslation spanish{
    {'#', "\u00A3"},
    {'@', "\u00A7"},
    {'[', "\u00A1"},
    {'\\', "\u00D1"},
    {']', "\u00BF"},
    {'{', "\u00B0"},
    {'|', "\u00F1"},
    {'}', "\u00E7"},
};
const CharsetTranslation swedish{
    {'@', "\u00C9"},
    {'[', "\u00C4"},
    {'\\', "\u00D6"},
    {']', "\u00C5"},
    {'^', "\u00DC"},
    {'`', "\u00E9"},
    {'{', "\u00E4"},
    {'|', "\u00F6"},
    {'}', "\u00E5"},
    {'~', "\u00FC"},
};
// The one table here that replaces '_', and the one that turns '#' into something other than a
// pound sign.
const CharsetTranslation swiss{
    {'#', "\u00F9"},
    {'@', "\u00E0"},
    {'[', "\u00E9"},
    {'\\', "\u00E7"},
    {']', "\u00EA"},
    {'^', "\u00EE"},
    {'_', "\u00E8"},
    {'`', "\u00F4"},
    {'{', "\u00E4"},
    {'|', "\u00F6"},
    {'}', "\u00FC"},
    {'~', "\u00FB"},
};

} // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. Look bytes up with find: an unknown designation has no entry.
const std::map<std::uint8_t, const CharsetTranslation*>& CharSets::all()
{
    // Where two bytes name one set, such as '5' and 'C', both carry the same pointer.
    static const std::map<std::uint8_t, const CharsetTranslation*> sets{
        {'0', &decSpecialGraphics},
        {'2', &decSpecialGraphics},
        {'A', &unitedKingdom},
        {'B', &unitedStates},
        {'4', &dutch},
        {'5', &finnish},
        {'C', &finnish},
        {'R', &french},
        {'Q', &frenchCanadian},
        {'K', &german},
        {'Y', &italian},
        {'6', &norwegianDanish},
        {'E', &norwegianDanish},
        {'Z', &spanish},
        {'7', &swedish},
        {'H', &swedish},
        {'=', &swiss},
    };
    return sets;
}

} // namespace tervex
