/*
 * Chooses presentation forms for Arabic letters held in terminal cells and returns one optional
 * replacement text per cell. Each cell's first scalar is classified by a binary search over the
 * joining ranges, with ICU's general category as the fallback. The shaping loop then looks at the
 * nearest non-transparent cells on both sides and takes the matching form from a table indexed by
 * letter. A lam directly followed by an alef becomes one ligature and the alef's cell a space, so
 * the cell count never changes.
 */
#include <Tervex/Render/TerminalBidi.h>

#include <unicode/uchar.h>

#include <array>
#include <initializer_list>
#include <span>

namespace tervex {

namespace {

using J = TerminalBidi::Joining;

// Both ends are inclusive, so a single code point has first equal to last.
struct JoiningRange {
    std::uint32_t first;
    std::uint32_t last;
    J type;
};

// Joining types of Unicode 17.0 (ArabicShaping.txt), adjacent code points of one type merged;
// non-joining characters are not listed. Sorted, not overlapping.
constexpr JoiningRange unicode17JoiningRanges[] = {
    {0x0620, 0x0620, J::dual},
    {0x0622, 0x0625, J::right},
    {0x0626, 0x0626, J::dual},
    {0x0627, 0x0627, J::right},
    {0x0628, 0x0628, J::dual},
    {0x0629, 0x0629, J::right},
    {0x062A, 0x062E, J::dual},
    {0x062F, 0x0632, J::right},
    {0x0633, 0x063F, J::dual},
    {0x0640, 0x0640, J::causing},
    {0x0641, 0x0647, J::dual},
    {0x0648, 0x0648, J::right},
    {0x0649, 0x064A, J::dual},
    {0x066E, 0x066F, J::dual},
    {0x0671, 0x0673, J::right},
    {0x0675, 0x0677, J::right},
    {0x0678, 0x0687, J::dual},
    {0x0688, 0x0699, J::right},
    {0x069A, 0x06BF, J::dual},
    {0x06C0, 0x06C0, J::right},
    {0x06C1, 0x06C2, J::dual},
    {0x06C3, 0x06CB, J::right},
    {0x06CC, 0x06CC, J::dual},
    {0x06CD, 0x06CD, J::right},
    {0x06CE, 0x06CE, J::dual},
    {0x06CF, 0x06CF, J::right},
    {0x06D0, 0x06D1, J::dual},
    {0x06D2, 0x06D3, J::right},
    {0x06D5, 0x06D5, J::right},
    {0x06EE, 0x06EF, J::right},
    {0x06FA, 0x06FC, J::dual},
    {0x06FF, 0x06FF, J::dual},
    {0x070F, 0x070F, J::transparent},
    {0x0710, 0x0710, J::right},
    {0x0712, 0x0714, J::dual},
    {0x0715, 0x0719, J::right},
    {0x071A, 0x071D, J::dual},
    {0x071E, 0x071E, J::right},
    {0x071F, 0x0727, J::dual},
    {0x0728, 0x0728, J::right},
    {0x0729, 0x0729, J::dual},
    {0x072A, 0x072A, J::right},
    {0x072B, 0x072B, J::dual},
    {0x072C, 0x072C, J::right},
    {0x072D, 0x072E, J::dual},
    {0x072F, 0x072F, J::right},
    {0x074D, 0x074D, J::right},
    {0x074E, 0x0758, J::dual},
    {0x0759, 0x075B, J::right},
    {0x075C, 0x076A, J::dual},
    {0x076B, 0x076C, J::right},
    {0x076D, 0x0770, J::dual},
    {0x0771, 0x0771, J::right},
    {0x0772, 0x0772, J::dual},
    {0x0773, 0x0774, J::right},
    {0x0775, 0x0777, J::dual},
    {0x0778, 0x0779, J::right},
    {0x077A, 0x077F, J::dual},
    {0x07CA, 0x07EA, J::dual},
    {0x07FA, 0x07FA, J::causing},
    {0x0840, 0x0840, J::right},
    {0x0841, 0x0845, J::dual},
    {0x0846, 0x0847, J::right},
    {0x0848, 0x0848, J::dual},
    {0x0849, 0x0849, J::right},
    {0x084A, 0x0853, J::dual},
    {0x0854, 0x0854, J::right},
    {0x0855, 0x0855, J::dual},
    {0x0856, 0x0858, J::right},
    {0x0860, 0x0860, J::dual},
    {0x0862, 0x0865, J::dual},
    {0x0867, 0x0867, J::right},
    {0x0868, 0x0868, J::dual},
    {0x0869, 0x086A, J::right},
    {0x0870, 0x0882, J::right},
    {0x0883, 0x0885, J::causing},
    {0x0886, 0x0886, J::dual},
    {0x0889, 0x088D, J::dual},
    {0x088E, 0x088E, J::right},
    {0x088F, 0x088F, J::dual},
    {0x08A0, 0x08A9, J::dual},
    {0x08AA, 0x08AC, J::right},
    {0x08AE, 0x08AE, J::right},
    {0x08AF, 0x08B0, J::dual},
    {0x08B1, 0x08B2, J::right},
    {0x08B3, 0x08B8, J::dual},
    {0x08B9, 0x08B9, J::right},
    {0x08BA, 0x08C8, J::dual},
    {0x1807, 0x1807, J::dual},
    {0x180A, 0x180A, J::causing},
    {0x1820, 0x1878, J::dual},
    {0x1885, 0x1886, J::transparent},
    {0x1887, 0x18A8, J::dual},
    {0x18AA, 0x18AA, J::dual},
    {0x200D, 0x200D, J::causing},
    {0xA840, 0xA871, J::dual},
    {0xA872, 0xA872, J::left},
    {0x10AC0, 0x10AC4, J::dual},
    {0x10AC5, 0x10AC5, J::right},
    {0x10AC7, 0x10AC7, J::right},
    {0x10AC9, 0x10ACA, J::right},
    {0x10ACD, 0x10ACD, J::left},
    {0x10ACE, 0x10AD2, J::right},
    {0x10AD3, 0x10AD6, J::dual},
    {0x10AD7, 0x10AD7, J::left},
    {0x10AD8, 0x10ADC, J::dual},
    {0x10ADD, 0x10ADD, J::right},
    {0x10ADE, 0x10AE0, J::dual},
    {0x10AE1, 0x10AE1, J::right},
    {0x10AE4, 0x10AE4, J::right},
    {0x10AEB, 0x10AEE, J::dual},
    {0x10AEF, 0x10AEF, J::right},
    {0x10B80, 0x10B80, J::dual},
    {0x10B81, 0x10B81, J::right},
    {0x10B82, 0x10B82, J::dual},
    {0x10B83, 0x10B85, J::right},
    {0x10B86, 0x10B88, J::dual},
    {0x10B89, 0x10B89, J::right},
    {0x10B8A, 0x10B8B, J::dual},
    {0x10B8C, 0x10B8C, J::right},
    {0x10B8D, 0x10B8D, J::dual},
    {0x10B8E, 0x10B8F, J::right},
    {0x10B90, 0x10B90, J::dual},
    {0x10B91, 0x10B91, J::right},
    {0x10BA9, 0x10BAC, J::right},
    {0x10BAD, 0x10BAE, J::dual},
    {0x10D00, 0x10D00, J::left},
    {0x10D01, 0x10D21, J::dual},
    {0x10D22, 0x10D22, J::right},
    {0x10D23, 0x10D23, J::dual},
    {0x10EC2, 0x10EC2, J::right},
    {0x10EC3, 0x10EC4, J::dual},
    {0x10EC6, 0x10EC7, J::dual},
    {0x10F30, 0x10F32, J::dual},
    {0x10F33, 0x10F33, J::right},
    {0x10F34, 0x10F44, J::dual},
    {0x10F51, 0x10F53, J::dual},
    {0x10F54, 0x10F54, J::right},
    {0x10F70, 0x10F73, J::dual},
    {0x10F74, 0x10F75, J::right},
    {0x10F76, 0x10F81, J::dual},
    {0x10FB0, 0x10FB0, J::dual},
    {0x10FB2, 0x10FB3, J::dual},
    {0x10FB4, 0x10FB6, J::right},
    {0x10FB8, 0x10FB8, J::dual},
    {0x10FB9, 0x10FBA, J::right},
    {0x10FBB, 0x10FBC, J::dual},
    {0x10FBD, 0x10FBD, J::right},
    {0x10FBE, 0x10FBF, J::dual},
    {0x10FC1, 0x10FC1, J::dual},
    {0x10FC2, 0x10FC3, J::right},
    {0x10FC4, 0x10FC4, J::dual},
    {0x10FC9, 0x10FC9, J::right},
    {0x10FCA, 0x10FCA, J::dual},
    {0x10FCB, 0x10FCB, J::left},
    {0x1E900, 0x1E943, J::dual},
    {0x1E94B, 0x1E94B, J::transparent},
};

// Presentation forms of the letters that have them; 0 where a letter has no such form.
struct LetterForms {
    std::uint32_t letter;
    std::uint32_t isolated;
    // Set in every row: 0x0621 and 0x0677 repeat their isolated form here, so contextualForm can
    // return it untested.
    std::uint32_t final;
    // Zero here goes with zero in medial. Even a dual-joining letter can lack both, as 0x06BA
    // does, so the joining type alone does not tell whether they exist.
    std::uint32_t initial;
    std::uint32_t medial;
};

// Rows may stand in any order, but a repeated letter would replace the earlier row in FormsTable.
constexpr LetterForms unicode17Forms[] = {
    {0x0621, 0xFE80, 0xFE80, 0, 0},
    {0x0622, 0xFE81, 0xFE82, 0, 0},
    {0x0623, 0xFE83, 0xFE84, 0, 0},
    {0x0624, 0xFE85, 0xFE86, 0, 0},
    {0x0625, 0xFE87, 0xFE88, 0, 0},
    {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},
    {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},
    {0x0629, 0xFE93, 0xFE94, 0, 0},
    {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C},
    {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4},
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},
    {0x062F, 0xFEA9, 0xFEAA, 0, 0},
    {0x0630, 0xFEAB, 0xFEAC, 0, 0},
    {0x0631, 0xFEAD, 0xFEAE, 0, 0},
    {0x0632, 0xFEAF, 0xFEB0, 0, 0},
    {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8},
    {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0},
    {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8},
    {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0},
    {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8},
    {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},
    {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8},
    {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},
    {0x0648, 0xFEED, 0xFEEE, 0, 0},
    {0x0649, 0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9},
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},
    {0x0671, 0xFB50, 0xFB51, 0, 0},
    {0x0677, 0xFBDD, 0xFBDD, 0, 0},
    {0x0679, 0xFB66, 0xFB67, 0xFB68, 0xFB69},
    {0x067A, 0xFB5E, 0xFB5F, 0xFB60, 0xFB61},
    {0x067B, 0xFB52, 0xFB53, 0xFB54, 0xFB55},
    {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59},
    {0x067F, 0xFB62, 0xFB63, 0xFB64, 0xFB65},
    {0x0680, 0xFB5A, 0xFB5B, 0xFB5C, 0xFB5D},
    {0x0683, 0xFB76, 0xFB77, 0xFB78, 0xFB79},
    {0x0684, 0xFB72, 0xFB73, 0xFB74, 0xFB75},
    {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D},
    {0x0687, 0xFB7E, 0xFB7F, 0xFB80, 0xFB81},
    {0x0688, 0xFB88, 0xFB89, 0, 0},
    {0x068C, 0xFB84, 0xFB85, 0, 0},
    {0x068D, 0xFB82, 0xFB83, 0, 0},
    {0x068E, 0xFB86, 0xFB87, 0, 0},
    {0x0691, 0xFB8C, 0xFB8D, 0, 0},
    {0x0698, 0xFB8A, 0xFB8B, 0, 0},
    {0x06A4, 0xFB6A, 0xFB6B, 0xFB6C, 0xFB6D},
    {0x06A6, 0xFB6E, 0xFB6F, 0xFB70, 0xFB71},
    {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91},
    {0x06AD, 0xFBD3, 0xFBD4, 0xFBD5, 0xFBD6},
    {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95},
    {0x06B1, 0xFB9A, 0xFB9B, 0xFB9C, 0xFB9D},
    {0x06B3, 0xFB96, 0xFB97, 0xFB98, 0xFB99},
    {0x06BA, 0xFB9E, 0xFB9F, 0, 0},
    {0x06BB, 0xFBA0, 0xFBA1, 0xFBA2, 0xFBA3},
    {0x06BE, 0xFBAA, 0xFBAB, 0xFBAC, 0xFBAD},
    {0x06C0, 0xFBA4, 0xFBA5, 0, 0},
    {0x06C1, 0xFBA6, 0xFBA7, 0xFBA8, 0xFBA9},
    {0x06C5, 0xFBE0, 0xFBE1, 0, 0},
    {0x06C6, 0xFBD9, 0xFBDA, 0, 0},
    {0x06C7, 0xFBD7, 0xFBD8, 0, 0},
    {0x06C8, 0xFBDB, 0xFBDC, 0, 0},
    {0x06C9, 0xFBE2, 0xFBE3, 0, 0},
    {0x06CB, 0xFBDE, 0xFBDF, 0, 0},
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},
    {0x06D0, 0xFBE4, 0xFBE5, 0xFBE6, 0xFBE7},
    {0x06D2, 0xFBAE, 0xFBAF, 0, 0},
    {0x06D3, 0xFBB0, 0xFBB1, 0, 0},
};

// The alef variants that form a ligature after lam, with the ligature's isolated and final forms.
struct LamAlef {
    std::uint32_t alef;
    std::uint32_t isolated;
    std::uint32_t final;
};

// These alefs are all right-joining in the table above. The shaping loop relies on that: the
// letter after a ligature finds the alef's type before it and so does not join to it.
constexpr LamAlef lamAlef[] = {
    {0x0622, 0xFEF5, 0xFEF6},
    {0x0623, 0xFEF7, 0xFEF8},
    {0x0625, 0xFEF9, 0xFEFA},
    {0x0627, 0xFEFB, 0xFEFC},
};

// Touching ranges pass, as 0x0625 followed by 0x0626 does; a shared code point fails.
constexpr bool sortedAndDisjoint(std::span<const JoiningRange> ranges)
{
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first))
            return false;
    }
    return true;
}

constexpr std::size_t rangesOf(J type)
{
    std::size_t n = 0;
    for (const JoiningRange& range : unicode17JoiningRanges)
        n += range.type == type;
    return n;
}

static_assert(sortedAndDisjoint(unicode17JoiningRanges), "the binary search needs sorted, disjoint ranges");
// The five counts add up to 157, so no row has type none. Dropping, splitting or retyping a row
// stops the build until the numbers are changed with it.
static_assert(std::size(unicode17JoiningRanges) == 157 && rangesOf(J::dual) == 78 && rangesOf(J::right) == 66
    && rangesOf(J::left) == 5 && rangesOf(J::causing) == 5 && rangesOf(J::transparent) == 3);
static_assert(std::size(unicode17Forms) == 76);

constexpr std::uint32_t lam = 0x0644;
// The two bounds must enclose every letter of unicode17Forms: they size the array, and the
// constructor indexes it without a check.
constexpr std::uint32_t firstFormLetter = 0x0621;
constexpr std::uint32_t lastFormLetter = 0x06D3;

// The forms tables indexed directly by letter: every letter with forms lies in one short block.
class FormsTable {
public:
    FormsTable()
    {
        for (const LetterForms& forms : unicode17Forms)
            byLetter_[forms.letter - firstFormLetter] = &forms;
    }

    // Null means no forms, both outside the block and for a gap inside it such as 0x0640. The
    // range test comes first because a smaller letter would wrap the unsigned subtraction to a
    // huge index.
    const LetterForms* forms(std::uint32_t letter) const
    {
        if (letter < firstFormLetter || letter > lastFormLetter)
            return nullptr;
        return byLetter_[letter - firstFormLetter];
    }

    static const FormsTable& shared()
    {
        // Built on the first call and only read afterwards; the language guarantees a single
        // initialisation even if several threads arrive at once.
        static const FormsTable table;
        return table;
    }

private:
    std::array<const LetterForms*, lastFormLetter - firstFormLetter + 1> byLetter_{};
};

// Doubles as the test for an alef that can enter a ligature: null for everything else.
const LamAlef* lamAlefFor(std::uint32_t alef)
{
    for (const LamAlef& entry : lamAlef) {
        if (entry.alef == alef)
            return &entry;
    }
    return nullptr;
}

// An empty cell counts as a space, which joins nothing and so separates the letters around it.
std::uint32_t baseScalar(const std::u32string& text) { return text.empty() ? 0x20 : std::uint32_t(text.front()); }
std::uint32_t baseScalar(const TerminalBidi::Cell& cell) { return baseScalar(cell.text); }

// Whether a character connects to the one after it in logical order. Right-joining letters such as
// alef 0x0627 connect only to the one before, so they end a connected group.
bool joinsForward(J type) { return type == J::dual || type == J::left || type == J::causing; }
bool acceptsBackward(J type) { return type == J::dual || type == J::right || type == J::causing; }

// The joining type of the nearest cell in one direction that is not transparent; past the run's
// ends, what lies beyond them.
J neighbor(const std::vector<J>& types, std::size_t from, int step, const TerminalBidi::JoiningContext& context)
{
    // The index is signed because a backward walk ends at -1. With types dual, transparent, dual,
    // a walk back from cell 2 skips cell 1 and returns the type of cell 0.
    for (std::ptrdiff_t i = std::ptrdiff_t(from) + step; i >= 0 && i < std::ptrdiff_t(types.size()); i += step) {
        if (types[std::size_t(i)] != J::transparent)
            return types[std::size_t(i)];
    }
    return step < 0 ? context.before : context.after;
}

// The form followed by every scalar after the first of each text, so marks are kept.
std::u32string withMarks(std::uint32_t form, std::initializer_list<const std::u32string*> texts)
{
    // The first scalar of each text is dropped because the form stands in for it. For a ligature
    // the lam's marks come before the alef's.
    std::u32string text(1, char32_t(form));
    for (const std::u32string* cell : texts) {
        if (cell->size() > 1)
            text.append(*cell, 1);
    }
    return text;
}

std::uint32_t contextualForm(const LetterForms& forms, J type, bool joinsPrevious, bool joinsNext)
{
    if (type == J::right)
        return joinsPrevious ? forms.final : forms.isolated;
    // Without a medial form the letter falls through: 0x06BA joined on both sides gets its final
    // form 0xFB9F, and joined only to the next letter it gets the isolated 0xFB9E.
    if (joinsPrevious && joinsNext && forms.medial)
        return forms.medial;
    if (joinsPrevious)
        return forms.final;
    if (joinsNext && forms.initial)
        return forms.initial;
    return forms.isolated;
}

} // namespace

// The table must be asked before the general category: 0x200D is a format character, yet it is
// listed as join-causing and would otherwise count as transparent.
TerminalBidi::Joining TerminalBidi::joining(std::uint32_t scalar)
{
    // The zero width non-joiner is a format character, but it breaks joins instead of being skipped.
    if (scalar == 0x200C)
        return J::none;
    // Candidates are the rows from lower up to, not including, upper. A scalar in a gap, such as
    // 0x0670 between rows ending at 0x066F and starting at 0x0671, empties the interval and goes
    // on to the category test, which finds a combining mark.
    std::size_t lower = 0;
    std::size_t upper = std::size(unicode17JoiningRanges);
    while (lower < upper) {
        const std::size_t middle = lower + (upper - lower) / 2;
        const JoiningRange& range = unicode17JoiningRanges[middle];
        if (scalar < range.first)
            upper = middle;
        else if (scalar <= range.last)
            return range.type;
        else
            lower = middle + 1;
    }
    // Below the combining marks the only format character is the soft hyphen.
    if (scalar < 0x0300)
        return scalar == 0x00AD ? J::transparent : J::none;
    // Returning here also keeps values too large for the signed UChar32 from being converted.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        return J::none;
    const std::int8_t category = u_charType(UChar32(scalar));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
        return J::transparent;
    return J::none;
}

std::vector<std::optional<std::u32string>> TerminalBidi::shapeArabic(const std::vector<Cell>& cells)
{
    return shapeArabic(std::span<const Cell>(cells), JoiningContext{});
}

// An empty optional means the cell keeps its own text. Types are found for all cells before the
// loop, because a letter's form depends on the cells after it as well as those before.
std::vector<std::optional<std::u32string>> TerminalBidi::shapeArabic(std::span<const Cell> cells,
    const JoiningContext& context)
{
    std::vector<std::optional<std::u32string>> results(cells.size());
    std::vector<J> types;
    types.reserve(cells.size());
    for (const Cell& cell : cells)
        types.push_back(joining(baseScalar(cell)));

    const FormsTable& table = FormsTable::shared();
    std::size_t i = 0;
    // An alef just after a lam went into the lam's ligature.
    if (context.afterLam && !cells.empty() && lamAlefFor(baseScalar(cells[0]))) {
        // The run ending in the lam reads this alef, marks included, through context.next, so only
        // a space is left here. types[0] stays the alef's, which keeps cell 1 from joining back to
        // it.
        results[0].emplace(1, U' ');
        i = 1;
    }
    while (i < cells.size()) {
        const std::uint32_t c = baseScalar(cells[i]);
        const J type = types[i];
        if (type == J::dual || type == J::right) {
            // The current letter is dual- or right-joining here and so accepts a join from before;
            // only the other side needs testing.
            const bool joinsPrevious = joinsForward(neighbor(types, i, -1, context));
            // Strictly the adjacent cell, unlike neighbor(): a cell holding only a mark between
            // lam and alef prevents the ligature.
            const std::u32string* next = i + 1 < cells.size() ? &cells[i + 1].text
                : context.next                                ? &*context.next
                                                              : nullptr;
            if (c == lam && next) {
                if (const LamAlef* ligature = lamAlefFor(baseScalar(*next))) {
                    // Lam 0x0644 and alef 0x0627 give 0xFEFB when nothing joins from before, and
                    // 0xFEFC after a letter such as 0x0628.
                    results[i] = withMarks(joinsPrevious ? ligature->final : ligature->isolated, {&cells[i].text, next});
                    // An alef taken from the context has no slot in results; the call for its own
                    // run blanks it when afterLam is set.
                    if (i + 1 < cells.size())
                        results[i + 1].emplace(1, U' ');
                    // Passes over the alef, which would otherwise get a form of its own in place
                    // of the space. If it lay in the context, i ends one past the size and the
                    // loop still stops.
                    i += 2;
                    continue;
                }
            }
            // Letters without forms, such as 0x0620, stay as they are but still affect their
            // neighbours through types.
            if (const LetterForms* forms = table.forms(c)) {
                // A join needs both letters to allow it. Three cells of 0x0628 between non-joining
                // characters become 0xFE91, 0xFE92 and 0xFE90.
                const bool joinsNext = joinsForward(type) && acceptsBackward(neighbor(types, i, +1, context));
                results[i] = withMarks(contextualForm(*forms, type, joinsPrevious, joinsNext), {&cells[i].text});
            }
        } else if (type == J::none) {
            // Of the letters with forms only 0x0621 is non-joining; it becomes 0xFE80.
            if (const LetterForms* forms = table.forms(c))
                results[i] = withMarks(forms->isolated, {&cells[i].text});
        }
        ++i;
    }
    return results;
}

// True exactly for the first scalars whose cells shapeArabic replaces, the alefs of ligatures
// included, so cells without such a scalar come back with no replacements.
bool TerminalBidi::mayTakeContextualForm(std::uint32_t scalar)
{
    return FormsTable::shared().forms(scalar) != nullptr;
}

} // namespace tervex
