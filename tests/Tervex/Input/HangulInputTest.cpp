/*
 * Checks the arithmetic and the small state machine that carry a syllable's final consonant over
 * to a following vowel. The first tests pin how a syllable is composed from leading, vowel and
 * final indices, and the split table then builds its inputs and expected texts with that same
 * function. Transaction is tested as a sequence of calls: begin records the deleted text, and the
 * insertions after it must match in order to yield a replacement. Input with no valid answer gives
 * nullopt or noMatch.
 */
#include <Tervex/Input/HangulInput.h>
#include <Tervex/Screen/CharData.h>
#include <Tervex/Support/UTF8.h>

#include <gtest/gtest.h>

#include <vector>

namespace tervex {
namespace {

using Edit = HangulInput::ResyllabificationEdit;
using Transaction = HangulInput::ResyllabificationTransaction;
using Result = Transaction::InsertionResult;

// Appends the UTF-8 form of each code point, so a test can state exactly which of several
// look-alike spellings it means, such as U+314F or the conjoining U+1161.
std::string u8(std::initializer_list<char32_t> scalars)
{
    std::string out;
    for (char32_t scalar : scalars)
        utf8::append(out, scalar);
    return out;
}

// Leading 0 and vowel 0 open the syllable block, so this is its first code point, and final 1
// gives the next one.
const std::string ga = u8({0xAC00}); // 가
const std::string gak = u8({0xAC01}); // 각
const std::string vowelA = u8({0x314F}); // ㅏ

TEST(HangulInput, Composition)
{
    struct Row {
        int leading, vowel, final;
        std::optional<std::string> syllable;
    };
    // The code point is 0xAC00 + (leading * 21 + vowel) * 28 + final. The third row takes the
    // highest index of each kind: (18 * 21 + 20) * 28 + 27 = 11171, which lands on 0xD7A3. The
    // rows below it step just outside one bound at a time.
    const Row rows[] = {
        {0, 0, 0, ga},
        {0, 0, 1, gak},
        {18, 20, 27, u8({0xD7A3})},
        {19, 0, 0, std::nullopt},
        {0, 21, 0, std::nullopt},
        {0, 0, 28, std::nullopt},
        {-1, 0, 0, std::nullopt},
        {0, -1, 0, std::nullopt},
        {0, 0, -1, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HangulInput::composeSyllable(row.leading, row.vowel, row.final), row.syllable)
            << row.leading << " " << row.vowel << " " << row.final;
    EXPECT_EQ(HangulInput::composeSyllable(0, 0), ga);
}

TEST(HangulInput, AddingAFinal)
{
    // This form accepts finals 1 to 27 on an open syllable. Final 0 is refused here, although the
    // form with three indices takes it to mean no final.
    EXPECT_EQ(HangulInput::composeSyllable(ga, 1), gak);
    EXPECT_EQ(HangulInput::composeSyllable(gak, 1), std::nullopt);
    EXPECT_EQ(HangulInput::composeSyllable(ga, 0), std::nullopt);
    EXPECT_EQ(HangulInput::composeSyllable(ga, 28), std::nullopt);
    // Only one precomposed scalar is a syllable: not a syllable with a mark, nor conjoining jamo.
    EXPECT_EQ(HangulInput::composeSyllable(ga + u8({0x0301}), 1), std::nullopt);
    EXPECT_EQ(HangulInput::composeSyllable(u8({0x1100, 0x1161}), 1), std::nullopt);
    EXPECT_EQ(HangulInput::composeSyllable("a", 1), std::nullopt);
    EXPECT_EQ(HangulInput::composeSyllable("", 1), std::nullopt);
    // These are the first two of the three bytes of 가 (EA B0 80), so a truncated sequence gives
    // nullopt too.
    EXPECT_EQ(HangulInput::composeSyllable("\xea\xb0", 1), std::nullopt);
}

// Every syllable composes from its parts, and closing it with each final gives the syllable of
// those three parts.
TEST(HangulInput, RoundTripOverEverySyllable)
{
    char32_t expected = 0xAC00;
    for (int leading = 0; leading < 19; ++leading) {
        for (int vowel = 0; vowel < 21; ++vowel) {
            const auto open = HangulInput::composeSyllable(leading, vowel);
            // This must be an ASSERT, because *open is dereferenced below and needs a value.
            ASSERT_EQ(open, u8({expected}));
            for (int final = 1; final < 28; ++final) {
                const auto closed = HangulInput::composeSyllable(leading, vowel, final);
                ASSERT_EQ(closed, u8({expected + char32_t(final)}));
                ASSERT_EQ(HangulInput::composeSyllable(*open, final), closed);
                ASSERT_EQ(HangulInput::composeSyllable(*closed, final), std::nullopt);
            }
            // Each pair of leading and vowel owns 28 consecutive code points: the open syllable
            // and its 27 closed ones.
            expected += 28;
        }
    }
    // 19 * 21 * 28 = 11172 steps from 0xAC00 end one past the last syllable, so the loops left no
    // gap.
    EXPECT_EQ(expected, 0xD7A4u);
}

TEST(HangulInput, JamoTables)
{
    // A final's index is not its plain offset in the jamo block, since three consonants there are
    // skipped. U+3144 is the 20th consonant from U+3131, but two of the skipped ones come before
    // it, which gives 18.
    const auto& finals = HangulInput::finalIndexByJamo();
    EXPECT_EQ(finals.size(), 27u);
    EXPECT_EQ(finals.at(u8({0x3131})), 1);
    EXPECT_EQ(finals.at(u8({0x3139})), 8);
    EXPECT_EQ(finals.at(u8({0x3144})), 18);
    EXPECT_EQ(finals.at(u8({0x314E})), 27);
    // The first three are ㄸ, ㅃ and ㅉ, which cannot close a syllable. The last is the conjoining
    // form of ㄱ, and the table holds only compatibility jamo.
    for (char32_t never : {0x3138, 0x3143, 0x3149, 0x11A8})
        EXPECT_FALSE(finals.contains(u8({never})));
    // Each jamo closes a syllable as the final of its own index.
    for (const auto& [jamo, index] : finals)
        EXPECT_EQ(HangulInput::composeSyllable(ga, index), HangulInput::composeSyllable(0, 0, index)) << jamo;

    const auto& vowels = HangulInput::vowelIndexByJamo();
    EXPECT_EQ(vowels.size(), 21u);
    // The vowels run without gaps from U+314F to U+3163, so here the index is the offset.
    for (int index = 0; index < 21; ++index)
        EXPECT_EQ(vowels.at(u8({char32_t(0x314F + index)})), index);
    EXPECT_FALSE(vowels.contains(u8({0x1161})));
}

// Each final consonant, with ㅏ after it: the syllable it leaves and the one it starts.
TEST(HangulInput, SplitOfEveryFinal)
{
    struct Row {
        int final, remaining, moved;
    };
    // A remaining value of 0 leaves the first syllable open. Doubled consonants such as final 2
    // move whole, while clusters split: final 3 (ㄳ) leaves ㄱ as final 1 and moves ㅅ as leading 9.
    const Row table[] = {
        {1, 0, 0},
        {2, 0, 1},
        {3, 1, 9},
        {4, 0, 2},
        {5, 4, 12},
        {6, 4, 18},
        {7, 0, 3},
        {8, 0, 5},
        {9, 8, 0},
        {10, 8, 6},
        {11, 8, 7},
        {12, 8, 9},
        {13, 8, 16},
        {14, 8, 17},
        {15, 8, 18},
        {16, 0, 6},
        {17, 0, 7},
        {18, 17, 9},
        {19, 0, 9},
        {20, 0, 10},
        {21, 0, 11},
        {22, 0, 12},
        {23, 0, 14},
        {24, 0, 15},
        {25, 0, 16},
        {26, 0, 17},
        {27, 0, 18},
    };
    // 나 with each final, so that the leading consonant differs from the ones that move.
    const int leading = 2;
    for (const auto& row : table) {
        SCOPED_TRACE(row.final);
        // For final 3 the base is 낛 (0xB09B), and the expected text is 낙 (0xB099) followed by 사
        // (0xC0AC).
        const auto base = *HangulInput::composeSyllable(leading, 0, row.final);
        const auto expected = *HangulInput::composeSyllable(leading, 0, row.remaining)
            + *HangulInput::composeSyllable(row.moved, 0);
        EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(base, vowelA), expected);
        EXPECT_EQ(HangulInput::resyllabificationEditForVowel(base, vowelA), (Edit{1, expected}));
    }
}

TEST(HangulInput, EditForAFollowingVowel)
{
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(gak, vowelA), ga + ga);
    // 닭 (final ㄺ): ㄹ stays, ㄱ moves.
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(u8({0xB2ED}), vowelA), u8({0xB2EC, 0xAC00}));
    // ㅗ is vowel 8.
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(gak, u8({0x3157})), ga + u8({0xACE0}));
    // An open syllable has nothing to move. The second argument must be exactly one compatibility
    // vowel, so a Latin letter, a conjoining vowel, a consonant and a pair of vowels are each
    // refused.
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(ga, vowelA), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(gak, "a"), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(gak, u8({0x1161})), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(gak, u8({0x3131})), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant(gak, vowelA + vowelA), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabifyFinalConsonant("x", vowelA), std::nullopt);
}

TEST(HangulInput, EditForAFollowingSyllable)
{
    // Final 1 would move as leading 0, which is what 가 already starts with. The first syllable
    // therefore drops its final and the second stays unchanged.
    EXPECT_EQ(HangulInput::resyllabificationEditForSyllable(gak, ga), (Edit{1, ga + ga}));
    // The following syllable's vowel and final are kept as they are.
    EXPECT_EQ(HangulInput::resyllabificationEditForSyllable(gak, gak), (Edit{1, ga + gak}));
    // 나 starts with ㄴ, not the ㄱ that would move.
    EXPECT_EQ(HangulInput::resyllabificationEditForSyllable(gak, u8({0xB098})), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabificationEditForSyllable(ga, ga), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabificationEditForSyllable(gak, vowelA), std::nullopt);
    EXPECT_EQ(HangulInput::resyllabificationEditForSyllable(gak, ga + ga), std::nullopt);
}

TEST(HangulInput, TransactionAfterOneDeletedSyllable)
{
    Transaction transaction;
    transaction.begin(gak);
    // The number is 0 because the syllable was already deleted, so the new text replaces nothing
    // that is still there. The match also uses up the transaction, and the same insertion then
    // misses.
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::replacement({0, ga + ga}));
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch());

    transaction.begin(gak);
    // Two syllables in one insertion do not match, and the miss disarms, so the single 가 that
    // would have matched comes too late.
    EXPECT_EQ(transaction.consumeInsertion(ga + ga), Result::noMatch());
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch());

    transaction.begin(gak);
    EXPECT_EQ(transaction.consumeInsertion(u8({0xB098})), Result::noMatch());
}

TEST(HangulInput, TransactionAfterAPrefixAndASyllable)
{
    Transaction transaction;
    transaction.begin("x" + gak);
    EXPECT_EQ(transaction.consumeInsertion("x"), Result::prefixReinserted());
    // The number is now 1 and the text begins with "x", because the reinserted prefix is replaced
    // together with the syllable.
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::replacement({1, "x" + ga + ga}));
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch());

    // A miss disarms the transaction until the next deletion.
    transaction.begin("x" + gak);
    EXPECT_EQ(transaction.consumeInsertion("y"), Result::noMatch());
    EXPECT_EQ(transaction.consumeInsertion("x"), Result::noMatch());
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch());

    // The prefix may be any character, compared as text.
    transaction.begin(u8({0x0065, 0x0301}) + gak);
    // U+00E9 is canonically equivalent to the deleted e with a combining acute, so it counts as
    // the prefix. The replacement keeps the spelling given to begin, not the inserted one.
    EXPECT_EQ(transaction.consumeInsertion(u8({0x00E9})), Result::prefixReinserted());
    EXPECT_EQ(transaction.consumeInsertion(gak), Result::replacement({1, u8({0x0065, 0x0301}) + ga + gak}));
}

TEST(HangulInput, TransactionStaysDisarmed)
{
    Transaction transaction;
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch());

    // In order: nothing, an open syllable, no syllable, two characters before the syllable, a
    // syllable that is not last, and 각 spelled in conjoining jamo.
    const std::vector<std::string> notArming = {"", ga, "x", "xy" + gak, gak + "x", u8({0x1100, 0x1161, 0x11A8})};
    for (const auto& deleted : notArming) {
        transaction.begin(deleted);
        EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch()) << deleted;
    }

    // A later begin replaces an armed state, and reset clears it.
    transaction.begin("x" + gak);
    // If the first state survived, 가 would be compared with the prefix "x" and miss.
    transaction.begin(gak);
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::replacement({0, ga + ga}));
    transaction.begin(gak);
    transaction.reset();
    EXPECT_EQ(transaction.consumeInsertion(ga), Result::noMatch());
}

TEST(HangulInput, ResultEquality)
{
    EXPECT_EQ(Result::noMatch(), Result::noMatch());
    EXPECT_FALSE(Result::noMatch() == Result::prefixReinserted());
    EXPECT_FALSE(Result::replacement({0, ga}) == Result::replacement({1, ga}));
    EXPECT_FALSE(Result::replacement({0, ga}) == Result::noMatch());
}

} // namespace
} // namespace tervex
