/*
 * Pins down the small value types a terminal screen is built from: cell attributes and their SGR
 * text, cells, link atoms, positions, bidi state and semantic marks. Most tests build a value, ask
 * one question and compare with a literal. The atom tests are stateful, since codes are handed
 * out, released and reused in a set order, and one of them goes through the table shared by the
 * process. The last tests look at equality below the level of fields, where unused colour
 * components and padding must not count.
 */
#include <Tervex/Screen/BidiPresentationState.h>
#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/Position.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

using C = Attribute::Color;

// One attribute with the exact SGR parameters expected for it, including the leading 0 reset and
// the closing m.
struct SgrCase {
    Attribute attribute;
    const char* sgr;
};

class AttributeSgrTest : public ::testing::TestWithParam<SgrCase> { };

TEST_P(AttributeSgrTest, ReproducesTheAttribute)
{
    EXPECT_EQ(GetParam().attribute.toSgr(), GetParam().sgr);
}

// The styles that leave a number in the SGR text: together they give 1;4;5;7;8, in ascending order
// whatever the order of the flags.
constexpr std::uint8_t allStyles = CharacterStyle::bold | CharacterStyle::underline | CharacterStyle::blink
    | CharacterStyle::inverse | CharacterStyle::invisible;

// Palette colours 0 to 7 use the short codes 30+n, and 8 to 15 use 90+(n-8), so 9 gives 91 and 15
// gives 97; backgrounds add 10, so 12 gives 104. From 16 on the long form 38;5;n takes over. The
// last case shows that italic, dim, crossed out, a curly underline and an underline colour add
// nothing, so such an attribute prints as a bare reset.
INSTANTIATE_TEST_SUITE_P(Sgr, AttributeSgrTest,
    ::testing::Values(SgrCase{CharData::defaultAttr, "0m"}, SgrCase{Attribute::empty(), "0m"},
        SgrCase{{C::ansi256(1), C::defaultColor(), CharacterStyle::bold}, "0;1;31m"},
        SgrCase{{C::ansi256(9), C::defaultColor(), {}}, "0;91m"},
        SgrCase{{C::ansi256(15), C::defaultColor(), {}}, "0;97m"},
        SgrCase{{C::ansi256(16), C::defaultColor(), {}}, "0;38;5;16m"},
        SgrCase{{C::ansi256(255), C::defaultColor(), {}}, "0;38;5;255m"},
        SgrCase{{C::defaultColor(), C::ansi256(12), {}}, "0;104m"},
        SgrCase{{C::ansi256(2), C::ansi256(3), {}}, "0;32;43m"},
        SgrCase{{C::trueColor(255, 128, 0), C::trueColor(0, 0, 0), {}}, "0;38;2;255;128;0;48;2;0;0;0m"},
        SgrCase{{C::defaultColor(), C::defaultColor(), allStyles}, "0;1;4;5;7;8m"},
        SgrCase{{C::defaultColor(), C::defaultColor(),
                    CharacterStyle::italic | CharacterStyle::dim | CharacterStyle::crossedOut, UnderlineStyle::curly,
                    C::ansi256(3)},
            "0m"}));

TEST(ScreenCellTest, JustColorKeepsColoursOnly)
{
    // Every field is given a value other than its default, so a field that justColor wrongly kept
    // or dropped shows up below.
    const Attribute attribute(C::ansi256(1), C::trueColor(1, 2, 3), CharacterStyle::bold, UnderlineStyle::double_, C::ansi256(4));
    const Attribute colours = attribute.justColor();
    EXPECT_EQ(colours.fg, attribute.fg);
    EXPECT_EQ(colours.bg, attribute.bg);
    EXPECT_EQ(colours.underlineColor, C::ansi256(4));
    EXPECT_EQ(colours.style, CharacterStyle());
    EXPECT_EQ(colours.underlineStyle, UnderlineStyle::none);
}

TEST(ScreenCellTest, DefaultsDifferInTheBackground)
{
    EXPECT_EQ(CharData::defaultAttr.bg, C::defaultColor());
    EXPECT_EQ(Attribute::empty().bg, C::defaultInvertedColor());
    EXPECT_NE(CharData::defaultAttr, Attribute::empty());
    // The underline colour is optional: one that is present and set to the default colour is still
    // different from one that is absent.
    Attribute withUnderline = CharData::defaultAttr;
    withUnderline.underlineColor = C::defaultColor();
    EXPECT_NE(withUnderline, CharData::defaultAttr) << "a null underline colour equals only a null one";
}

TEST(ScreenCellTest, NullCellAndConstructors)
{
    // The null cell has code 0 yet occupies one column, so a blank row still has a width per cell.
    EXPECT_EQ(CharData::Null.code, 0);
    EXPECT_EQ(CharData::Null.width, 1);
    EXPECT_EQ(CharData::Null.payload, TinyAtom::empty());
    EXPECT_EQ(CharData::Null.semanticContent(), SemanticContent::none());
    EXPECT_EQ(CharData::Null.attribute, CharData::defaultAttr);
    // The size is part of the contract: the padding test further down takes the last of these 24
    // bytes to be the unused one.
    EXPECT_EQ(sizeof(CharData), 24u);

    CharData cell(CharData::defaultAttr, 'a');
    cell.payload = TinyAtom{3};
    // setValue replaces the code and the width together and leaves the payload alone, so a link
    // survives a change of character.
    cell.setValue(0x4E00, 2);
    EXPECT_EQ(cell.code, 0x4E00);
    EXPECT_EQ(cell.width, 2);
    EXPECT_EQ(cell.payload, TinyAtom{3});
}

TEST(ScreenCellTest, Characters)
{
    EXPECT_EQ(CharData(CharData::defaultAttr, 0x41).getCharacter(), "A");
    // Code 0 gives a string of one NUL byte, not an empty string.
    EXPECT_EQ(CharData(CharData::defaultAttr, 0).getCharacter(), std::string(1, '\0'));
    // Codes that are not valid scalars, here a surrogate and a value above U+10FFFF, read as a
    // space. The debug text below marks the surrogate with a question mark instead.
    EXPECT_EQ(CharData(CharData::defaultAttr, 0xD800).getCharacter(), " ");
    EXPECT_EQ(CharData(CharData::defaultAttr, 0x400001).getCharacter(), " ");
    EXPECT_EQ(CharData(CharData::defaultAttr, 0x1F600).getCharacter(), "\U0001F600");
    EXPECT_EQ(CharData(CharData::defaultAttr, 0x41).debugDescription(), "CharData: 65 A");
    EXPECT_EQ(CharData(CharData::defaultAttr, 0xD800).debugDescription(), "CharData: 55296 ?");
}

TEST(ScreenCellTest, SemanticContentRoundTrips)
{
    // Each kind of content goes through the cell's one-byte code and back, with the prompt kinds
    // kept apart from each other.
    for (const auto content : {SemanticContent::none(), SemanticContent::prompt(SemanticPromptKind::initial),
             SemanticContent::prompt(SemanticPromptKind::right), SemanticContent::prompt(SemanticPromptKind::continuation),
             SemanticContent::prompt(SemanticPromptKind::secondary), SemanticContent::input(), SemanticContent::output()}) {
        CharData cell;
        cell.setSemanticContent(content);
        EXPECT_EQ(cell.semanticContent(), content) << content.toString();
    }
    // A code that stands for no known content must read as none, so a stray byte in a cell does no
    // harm to a reader.
    CharData unknown;
    unknown.semanticContentCode = 9;
    EXPECT_EQ(unknown.semanticContent(), SemanticContent::none());
    EXPECT_EQ(SemanticContent::prompt(SemanticPromptKind::continuation).toString(), "prompt(continuation)");
    EXPECT_NE(SemanticContent::prompt(SemanticPromptKind::initial), SemanticContent::prompt(SemanticPromptKind::right));
}

TEST(ScreenCellTest, UnderlineStyleFromRaw)
{
    // 5 is the last raw value with a style; 6 has to yield nothing rather than an enumerator out
    // of range.
    EXPECT_EQ(underlineStyleFromRaw(5), UnderlineStyle::dashed);
    EXPECT_EQ(underlineStyleFromRaw(6), std::nullopt);
}

TEST(TinyAtomTableTest, CodesRunOutUntilReleased)
{
    TinyAtomTable table;
    EXPECT_EQ(table.lookup("https://a"), 1);
    EXPECT_EQ(table.lookup("https://a"), 2) << "equal values still get new codes";
    // Code 0 and the code 999, which was not handed out, are in the list to show that releasing
    // them has no effect; of the three, 2 alone becomes free.
    table.release({0, 2, 999});
    EXPECT_EQ(table.target(1), "https://a");
    EXPECT_EQ(table.target(2), std::nullopt);
    EXPECT_EQ(table.target(0), std::nullopt);
    EXPECT_EQ(table.lookup("https://b"), 2) << "a released code is handed out again";
    // Codes 1 and 2 are held at this point, so the loop takes the remaining 65532, up to 0xFFFE,
    // and the next lookup finds none left.
    for (int i = 3; i <= 0xFFFE; ++i)
        ASSERT_TRUE(table.lookup("x").has_value());
    EXPECT_EQ(table.lookup("y"), std::nullopt);
    // The duplicate must not put code 5 on the free list twice. If it did, "z" below would also
    // get 5 and two targets would share a code.
    table.release({5, 5});
    EXPECT_EQ(table.target(5), std::nullopt);
    EXPECT_EQ(table.lookup("y"), 5) << "once, however often it was released";
    EXPECT_EQ(table.lookup("z"), std::nullopt);
}

TEST(TinyAtomTableTest, CellsResolveTheirPayloadThroughTheSharedTable)
{
    const auto atom = TinyAtom::lookup("https://kelvo.example/");
    ASSERT_TRUE(atom);
    CharData cell;
    cell.setPayload(*atom);
    EXPECT_EQ(cell.getPayload(), "https://kelvo.example/");
    // The cell keeps its code after the release, but the table no longer has a target for it, so
    // the payload reads as absent. Releasing also gives the code back to the shared table, which
    // outlives this test.
    TinyAtom::release({atom->code});
    EXPECT_EQ(cell.getPayload(), std::nullopt);
}

TEST(ScreenValueTest, PositionsCompareInReadingOrder)
{
    // The row decides first: column 79 of row 3 comes before column 0 of row 4. Columns matter
    // within the same row, and negative rows order the same way.
    EXPECT_EQ(Position::compare({79, 3}, {0, 4}), Position::compareResult::before);
    EXPECT_EQ(Position::compare({5, 2}, {4, 2}), Position::compareResult::after);
    EXPECT_EQ(Position::compare({5, 2}, {5, 2}), Position::compareResult::equal);
    EXPECT_EQ(Position::compare({-1, -2}, {0, -2}), Position::compareResult::before);
    EXPECT_EQ(Position(0, 12).debugDescription(), "col=0 row=12");
}

TEST(ScreenValueTest, BidiPresentationModes)
{
    EXPECT_EQ(BidiPresentationState::defaultState().presentationMode(), BidiPresentationMode::implicitAutoLeftToRight);
    // Autodetection is on here, yet explicit support reports a plain right-to-left mode, so the
    // flag has no say in that mode.
    BidiPresentationState state{BidiSupportMode::explicit_, true, BidiDirection::rightToLeft, false};
    EXPECT_EQ(state.presentationMode(), BidiPresentationMode::explicitRightToLeft);
    BidiPresentationState mirrored = state;
    // Box mirroring takes part in equality but not in the choice of presentation mode.
    mirrored.boxMirroring = true;
    EXPECT_NE(mirrored, state);
    EXPECT_EQ(mirrored.presentationMode(), state.presentationMode());
    // With implicit support the direction is taken as given once autodetection is off.
    state.supportMode = BidiSupportMode::implicit;
    state.autodetectDirection = false;
    EXPECT_EQ(state.presentationMode(), BidiPresentationMode::implicitRightToLeft);
}

TEST(ScreenValueTest, SemanticValues)
{
    // A mark built without its third value equals one built with 0 there.
    EXPECT_EQ((SemanticMark{SemanticPromptKind::initial, 4}), (SemanticMark{SemanticPromptKind::initial, 4, 0}));
    EXPECT_NE((SemanticMark{SemanticPromptKind::initial, 4, 1}), (SemanticMark{SemanticPromptKind::initial, 4, 2}));
    // The raw value 9 is the union of shift and command, and must equal the set built from the two
    // names.
    const SemanticPromptClickModifiers nine(9);
    EXPECT_TRUE(nine.contains(SemanticPromptClickModifiers::shift));
    EXPECT_TRUE(nine.contains(SemanticPromptClickModifiers::command));
    EXPECT_EQ(nine, (SemanticPromptClickModifiers{SemanticPromptClickModifiers::shift, SemanticPromptClickModifiers::command}));
    // Requiring an empty set of modifiers remains a behaviour of its own and does not collapse
    // into enabled.
    EXPECT_NE(SemanticPromptClickBehavior::requireModifier({}), SemanticPromptClickBehavior::enabled());
    EXPECT_NE(SemanticPromptClickBehavior::requireModifier(nine),
        SemanticPromptClickBehavior::requireModifier(SemanticPromptClickModifiers(1)));
}

} // namespace

namespace {

TEST(ScreenCellTest, ColoursCompareByCase)
{
    // The components 7, 8 and 9 mean nothing for a default colour. Equality skips them, so the
    // hash must skip them too, or equal colours would land in different buckets. For a palette
    // colour the first component alone counts.
    const C strayDefault{C::Case::defaultColor, 7, 8, 9};
    EXPECT_EQ(strayDefault, C::defaultColor());
    EXPECT_EQ(std::hash<C>()(strayDefault), std::hash<C>()(C::defaultColor()));
    const C strayIndex{C::Case::ansi256, 5, 1, 1};
    EXPECT_EQ(strayIndex, C::ansi256(5));
    EXPECT_NE(C::ansi256(5), C::trueColor(5, 0, 0));
    EXPECT_NE(C::trueColor(1, 2, 3), C::trueColor(1, 2, 4));
    EXPECT_NE(C::defaultColor(), C::defaultInvertedColor());
}

// The byte after a cell's attribute is padding, which a cell built on the stack holds as it finds
// it: cells that differ there alone hold the same bytes, and a change of any other byte shows.
TEST(ScreenCellTest, SameFieldBytesLeaveThePaddingOut)
{
    const CharData cell(Attribute(C::trueColor(1, 2, 3), C::ansi256(4), CharacterStyle::bold, UnderlineStyle::curly, C::ansi256(9)), 'x');
    for (std::size_t at = 0; at < sizeof(CharData); ++at) {
        CharData other = cell;
        // A nonzero mask changes the byte whatever it held, so every pass alters exactly one
        // position. Index 23, the last, is the sole one where the cells must still count as the
        // same.
        reinterpret_cast<unsigned char*>(&other)[at] ^= 0x5b;
        EXPECT_EQ(sameFieldBytes(cell, other), at == sizeof(CharData) - 1) << "byte " << at;
    }
}

} // namespace
