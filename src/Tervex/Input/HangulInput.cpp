/*
 * Composes and splits precomposed Hangul syllables by index arithmetic, and uses that to move a
 * final consonant onto the syllable after it. The edit functions split the base syllable through
 * resyllabificationPrefix and join what remains to the new syllable. The transaction applies the
 * same edit to an input method's delete and insert calls: begin must see the deleted text first,
 * then consumeInsertion is given each inserted text. Input that does not fit yields an empty
 * optional or noMatch.
 */
#include <Tervex/Input/HangulInput.h>

#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/CharacterBreaks.h>
#include <Tervex/Support/UTF8.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace tervex {

namespace {

std::string utf8Of(char32_t scalar)
{
    std::string out;
    utf8::append(out, scalar);
    return out;
}

// The single scalar of `character`, none when it holds anything else.
std::optional<char32_t> onlyScalar(std::string_view character)
{
    if (character.empty())
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    std::size_t at = 0;
    UChar32 scalar = -1;
    // Gives a negative scalar for malformed UTF-8 and moves `at` past one sequence, so bytes left
    // over mean more than one scalar. A syllable spelled as separate jamo therefore yields none.
    U8_NEXT(bytes, at, character.size(), scalar);
    if (scalar < 0 || at != character.size())
        return std::nullopt;
    return char32_t(scalar);
}

std::optional<std::string_view> onlyCharacter(std::string_view text)
{
    // Asking for two is enough to tell a single character from a longer text.
    auto characters = CharacterBreaks::leadingCharacters(text, 2);
    if (characters.size() != 1)
        return std::nullopt;
    return characters.front();
}

// Equal as text: canonically equivalent.
bool equalAsText(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // U+AC00 and the pair U+1100 U+1161 differ in bytes but are equal after NFC. ICU calls do
    // nothing once status holds a failure, so the single check at the end covers both conversions;
    // a failure counts as unequal.
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return false;
    auto left = nfc->normalize(icu::UnicodeString::fromUTF8(a), status);
    auto right = nfc->normalize(icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) && left == right;
}

// The order of the list sets the indices, counting up from firstIndex. A repeated jamo would keep
// its first index yet still use up another.
std::unordered_map<std::string, int> indexByJamo(std::initializer_list<char32_t> jamo, int firstIndex)
{
    std::unordered_map<std::string, int> table;
    int index = firstIndex;
    for (char32_t scalar : jamo)
        table.emplace(utf8Of(scalar), index++);
    return table;
}

} // namespace

// Gaps in the code points rule out plain subtraction, so the order of the list carries the index:
// U+3131 is 1, U+3134 is 4 and U+314E is 27.
const std::unordered_map<std::string, int>& HangulInput::finalIndexByJamo()
{
    // U+3138 ㄸ, U+3143 ㅃ and U+3149 ㅉ never close a syllable.
    static const auto table = indexByJamo({0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
                                              0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144,
                                              0x3145, 0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E},
        1);
    return table;
}

const std::unordered_map<std::string, int>& HangulInput::vowelIndexByJamo()
{
    static const auto table = [] {
        std::unordered_map<std::string, int> vowels;
        // The vowels U+314F to U+3163 are contiguous and in index order, so the offset is the
        // index.
        for (int index = 0; index < vowelCount; ++index)
            vowels.emplace(utf8Of(char32_t(0x314F + index)), index);
        return vowels;
    }();
    return table;
}

std::optional<std::string> HangulInput::composeSyllable(int leadingIndex, int vowelIndex, int finalIndex)
{
    if (leadingIndex < 0 || leadingIndex > 18 || vowelIndex < 0 || vowelIndex >= vowelCount || finalIndex < 0
        || finalIndex >= finalCount)
        return std::nullopt;
    // Finals vary fastest, then vowels, then leading consonants. The highest indices 18, 20 and 27
    // give (18 * 21 + 20) * 28 + 27 = 11171, which is U+D7A3, the last syllable.
    return utf8Of(syllableBase + char32_t((leadingIndex * vowelCount + vowelIndex) * finalCount + finalIndex));
}

std::optional<std::string> HangulInput::composeSyllable(std::string_view base, int finalIndex)
{
    if (finalIndex < 1 || finalIndex >= finalCount)
        return std::nullopt;
    // A base that already has a final is refused, not overwritten.
    auto components = syllableComponents(base);
    if (!components || components->finalIndex != 0)
        return std::nullopt;
    return composeSyllable(components->leadingIndex, components->vowelIndex, finalIndex);
}

// U+AC03 with ㅏ shows a double final: its final 3 splits into final 1 and leading consonant 9,
// giving U+AC01 U+C0AC. The one character to delete is the base itself.
std::optional<HangulInput::ResyllabificationEdit> HangulInput::resyllabificationEditForVowel(std::string_view base,
    std::string_view followingVowel)
{
    auto prefix = resyllabificationPrefix(base);
    if (!prefix)
        return std::nullopt;
    const auto& vowels = vowelIndexByJamo();
    auto vowel = vowels.find(std::string(followingVowel));
    if (vowel == vowels.end())
        return std::nullopt;
    auto next = composeSyllable(prefix->movedLeadingIndex, vowel->second);
    if (!next)
        return std::nullopt;
    return ResyllabificationEdit{1, prefix->previous + *next};
}

std::optional<HangulInput::ResyllabificationEdit> HangulInput::resyllabificationEditForSyllable(std::string_view base,
    std::string_view followingSyllable)
{
    auto prefix = resyllabificationPrefix(base);
    if (!prefix)
        return std::nullopt;
    auto following = syllableComponents(followingSyllable);
    // The following syllable must already start with the consonant that moves; it is then kept
    // whole, with any final of its own.
    if (!following || following->leadingIndex != prefix->movedLeadingIndex)
        return std::nullopt;
    return ResyllabificationEdit{1, prefix->previous + std::string(followingSyllable)};
}

std::optional<std::string> HangulInput::resyllabifyFinalConsonant(std::string_view base, std::string_view followingVowel)
{
    auto edit = resyllabificationEditForVowel(base, followingVowel);
    if (!edit)
        return std::nullopt;
    return edit->textToInsert;
}

std::optional<HangulInput::Components> HangulInput::syllableComponents(std::string_view character)
{
    auto scalar = onlyScalar(character);
    if (!scalar || *scalar < syllableBase || *scalar > syllableEnd)
        return std::nullopt;
    // One leading consonant spans 21 * 28 = 588 syllables. U+D55C is offset 10588: leading 18,
    // remainder 4, so vowel 0 and final 4.
    const int s = int(*scalar - syllableBase);
    constexpr int perLeading = vowelCount * finalCount;
    return Components{s / perLeading, (s % perLeading) / finalCount, s % finalCount};
}

std::optional<HangulInput::FinalSplit> HangulInput::splitFinalForFollowingVowel(int finalIndex)
{
    // By final index 1 to 27: the final left behind and the leading consonant that moves on.
    // A double final keeps its first consonant and moves its second.
    static constexpr FinalSplit splits[] = {
        {0, 0},
        {0, 1},
        {1, 9},
        {0, 2},
        {4, 12},
        {4, 18},
        {0, 3},
        {0, 5},
        {8, 0},
        {8, 6},
        {8, 7},
        {8, 9},
        {8, 16},
        {8, 17},
        {8, 18},
        {0, 6},
        {0, 7},
        {17, 9},
        {0, 9},
        {0, 10},
        {0, 11},
        {0, 12},
        {0, 14},
        {0, 15},
        {0, 16},
        {0, 17},
        {0, 18},
    };
    if (finalIndex < 1 || finalIndex >= finalCount)
        return std::nullopt;
    // Final 9 leaves 8 and moves 0, while the twin consonants ㄲ and ㅆ, finals 2 and 20, move
    // whole. The range check above keeps the index inside the table.
    return splits[finalIndex - 1];
}

std::optional<HangulInput::Prefix> HangulInput::resyllabificationPrefix(std::string_view base)
{
    auto components = syllableComponents(base);
    if (!components || components->finalIndex == 0)
        return std::nullopt;
    auto split = splitFinalForFollowingVowel(components->finalIndex);
    if (!split)
        return std::nullopt;
    auto previous = composeSyllable(components->leadingIndex, components->vowelIndex, split->remainingFinalIndex);
    if (!previous)
        return std::nullopt;
    return Prefix{std::move(*previous), split->movedLeadingIndex};
}

void HangulInput::ResyllabificationTransaction::begin(std::string_view deletedText)
{
    // Cleared first, so deleted text that does not qualify leaves nothing armed from before.
    state.reset();
    // Three are requested so that a text of more than two characters shows itself and is turned
    // down.
    auto characters = CharacterBreaks::leadingCharacters(deletedText, 3);
    if (characters.empty() || characters.size() > 2)
        return;
    auto base = characters.back();
    auto components = syllableComponents(base);
    if (!components || components->finalIndex == 0)
        return;
    // With two characters deleted, the first has to be inserted again before the new syllable is
    // looked for; with one, the next insertion must be that syllable.
    if (characters.size() == 1)
        state = AwaitingFollowingSyllable{std::nullopt, std::string(base)};
    else
        state = AwaitingPrefix{std::string(characters.front()), std::string(base)};
}

HangulInput::ResyllabificationTransaction::InsertionResult HangulInput::ResyllabificationTransaction::consumeInsertion(
    std::string_view text)
{
    // The state is taken out before any test, so every early return below leaves the transaction
    // disarmed. `awaiting` points into this local copy, which makes it possible to assign state
    // while moving from it.
    auto current = std::move(state);
    state.reset();
    if (!current)
        return InsertionResult::noMatch();
    if (auto* awaiting = std::get_if<AwaitingPrefix>(&*current)) {
        if (!equalAsText(text, awaiting->prefix))
            return InsertionResult::noMatch();
        state = AwaitingFollowingSyllable{std::move(awaiting->prefix), std::move(awaiting->base)};
        return InsertionResult::prefixReinserted();
    }
    auto& awaiting = std::get<AwaitingFollowingSyllable>(*current);
    auto syllable = onlyCharacter(text);
    if (!syllable)
        return InsertionResult::noMatch();
    auto edit = resyllabificationEditForSyllable(awaiting.base, *syllable);
    if (!edit)
        return InsertionResult::noMatch();
    // A prefix inserted again now stands before the insertion point, so it is deleted and written
    // back with the edit. After deleting "X" and U+AC01, then inserting "X" and U+AC00, the answer
    // is one deletion and "X" U+AC00 U+AC00; without a prefix nothing is deleted.
    const int deletions = awaiting.prefix ? 1 : 0;
    return InsertionResult::replacement({deletions, awaiting.prefix.value_or("") + edit->textToInsert});
}

} // namespace tervex
