/*
 * Checks the lookup of links at a cell, above all explicit ones, whose payload is attached to the
 * cells themselves. A test writes cells with a payload atom and asks for the link at a buffer or
 * screen position; the answer carries the URI and the run of columns sharing that atom. The last
 * tests cover how a payload is split and when the lookup falls back to searching the text.
 */
#include "LinkTestSupport.h"

#include <Tervex/Search/LinkLookup.h>

#include <gtest/gtest.h>

using namespace tervex;
using namespace tervex::testing;

namespace {

// The lookup's width must equal the buffer's 80 columns. Each test gets a new pair, so rows
// written in one do not reach another.
class LinkLookupTest : public ::testing::Test {
protected:
    std::unique_ptr<Buffer> buffer = makeBuffer(80, 24, 100);
    LinkLookup lookup{80, nullptr};

    std::optional<LinkMatch> at(std::int64_t col, std::int64_t row, LinkLookupMode mode = LinkLookupMode::explicitOnly)
    {
        return lookup.linkMatch(*buffer, LinkLookupLocation::buffer({col, row}), mode);
    }
};

TEST_F(LinkLookupTest, ExplicitLinkCoversItsRunOfCells)
{
    writeRow(*buffer, 3, 0, "see ");
    writeRow(*buffer, 3, 5, "click here", atom("id=1;https://kelvo.example/a"));
    auto match = at(9, 3);
    ASSERT_TRUE(match);
    // The ten characters from column 5 give the half-open range 5 to 15, and the "id=1" parameter
    // is not part of the text. Column 4 was left unwritten and has no link.
    EXPECT_EQ(*match, (LinkMatch{"https://kelvo.example/a", 3, {5, 15}, true, {{3, {5, 15}}}}));
    EXPECT_EQ(lookup.link(*buffer, LinkLookupLocation::buffer({9, 3}), LinkLookupMode::explicitOnly), match->text);
    EXPECT_FALSE(at(4, 3));
}

TEST_F(LinkLookupTest, EmptyRingAnswersNothing)
{
    // Leaves no row to which a position could be clamped, so even (0, 0) must give no match.
    buffer->clear();
    EXPECT_FALSE(at(0, 0, LinkLookupMode::explicitOnly));
    EXPECT_FALSE(at(0, 0, LinkLookupMode::explicitAndImplicit));
}

TEST_F(LinkLookupTest, ScreenLocationAddsTheViewport)
{
    // On 24 rows the first 23 line feeds move the cursor down and the other 17 scroll, so yBase
    // reaches 17.
    for (int i = 0; i < 40; ++i)
        newLine(*buffer);
    ASSERT_GE(buffer->yBase(), 10);
    buffer->setYDisp(10);
    writeRow(*buffer, 10, 0, "link", atom(";https://kelvo.example/ten"));
    // Screen row 0 is ring row 10 because the displayed position counts, not yBase, which would
    // lead to row 17.
    auto match = lookup.linkMatch(*buffer, LinkLookupLocation::screen({1, 0}), LinkLookupMode::explicitOnly);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->row, 10);
    EXPECT_EQ(match->text, "https://kelvo.example/ten");
}

TEST_F(LinkLookupTest, LocationsOutsideTheGridAreClamped)
{
    auto last = buffer->lines().count() - 1;
    writeRow(*buffer, last, 76, "edge", atom(";https://kelvo.example/edge"));
    // Column 500 becomes 79 and the row becomes the last one, where "edge" fills columns 76 to 79.
    auto match = at(500, last + 40);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->row, last);
    EXPECT_EQ(match->range, (ColumnRange{76, 80}));
}

TEST_F(LinkLookupTest, DoubleWidthCharacterBelongsToTheLinkOnBothColumns)
{
    auto link = atom(";https://kelvo.example/wide");
    writeRow(*buffer, 0, 2, "ab", link);
    writeWide(*buffer, 0, 4, U'文', link);
    writeRow(*buffer, 0, 6, "c", link);
    for (auto col : {4, 5}) {
        auto match = at(col, 0);
        ASSERT_TRUE(match) << col;
        // Columns 2 and 3 hold "ab", 4 and 5 the wide character, 6 the "c", so either half must
        // give the whole run.
        EXPECT_EQ(match->range, (ColumnRange{2, 7}));
    }
}

TEST_F(LinkLookupTest, RightHalfWithoutOwnPayloadTakesTheLeftHalfs)
{
    auto link = atom(";https://kelvo.example/half");
    writeWide(*buffer, 0, 0, U'文', link);
    // Overwrites the right half with a cell that has no payload, so the link can come only from
    // column 0.
    buffer->lines()[0].set(1, CharData(CharData::defaultAttr, 0, 0));
    auto match = at(1, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->range, (ColumnRange{0, 2}));
}

TEST_F(LinkLookupTest, NeighbouringLinksEndAtTheirBorder)
{
    // Every hyperlink that reaches a printed cell takes a code of its own, so two links with
    // the same text printed side by side stay two runs; only cells of one code form one.
    auto first = atom(";https://kelvo.example/same");
    auto second = atom(";https://kelvo.example/same");
    auto other = atom(";https://kelvo.example/other");
    writeRow(*buffer, 0, 0, "aaaa", first);
    writeRow(*buffer, 0, 4, "bbbb", second);
    writeRow(*buffer, 0, 8, "cccc", other);
    writeRow(*buffer, 1, 0, "aaaabbbb", first);
    EXPECT_EQ(at(1, 0)->range, (ColumnRange{0, 4}));
    EXPECT_EQ(at(5, 0)->range, (ColumnRange{4, 8}));
    EXPECT_EQ(at(9, 0)->range, (ColumnRange{8, 12}));
    EXPECT_EQ(at(5, 1)->range, (ColumnRange{0, 8}));
}

TEST_F(LinkLookupTest, WrappedLinkIsOneMatchPerRow)
{
    auto link = atom(";https://kelvo.example/wrapped");
    writeRow(*buffer, 0, 70, "0123456789", link);
    writeRow(*buffer, 1, 0, "abc", link);
    buffer->lines()[1].setIsWrapped(true);
    auto match = at(75, 0);
    ASSERT_TRUE(match);
    // Row 1 carries the same atom and is flagged as wrapped, but an explicit match reports just
    // the row looked up. Links found in text list all their rows instead.
    EXPECT_EQ(match->rowRanges, (std::vector<LinkMatch::RowRange>{{0, {70, 80}}}));
}

struct PayloadCase {
    const char* name;
    std::string payload;
    std::optional<std::string> uri;
};

// Adds a parameter to the shared fixture, so each payload is tested both by the parser alone and
// through a cell in the buffer.
class LinkPayloadTable : public LinkLookupTest, public ::testing::WithParamInterface<PayloadCase> { };

TEST_P(LinkPayloadTable, UriIsEverythingAfterTheFirstSemicolon)
{
    EXPECT_EQ(LinkLookup::parseHyperlinkPayload(GetParam().payload), GetParam().uri);
    writeRow(*buffer, 0, 0, "text", atom(GetParam().payload));
    auto match = at(0, 0);
    EXPECT_EQ(match ? std::optional(match->text) : std::nullopt, GetParam().uri);
}

INSTANTIATE_TEST_SUITE_P(LinkLookup, LinkPayloadTable,
    ::testing::Values(
        PayloadCase{"NoParameters", ";https://a.example", "https://a.example"},
        PayloadCase{"WithId", "id=7;https://a.example", "https://a.example"},
        PayloadCase{"UriWithSemicolons", "id=7;https://a.example/;x;y", "https://a.example/;x;y"},
        PayloadCase{"EmptyUri", "id=7;", ""},
        PayloadCase{"NoSemicolon", "https://a.example", std::nullopt},
        PayloadCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<PayloadCase>& param) { return std::string(param.param.name); });

TEST_F(LinkLookupTest, ModeDecidesWhetherTextIsSearched)
{
    writeRow(*buffer, 0, 0, "open https://kelvo.example/page now");
    // Column 8 lies inside the URL, which starts at column 5, so only the mode decides between
    // these two results.
    EXPECT_FALSE(at(8, 0, LinkLookupMode::explicitOnly));
    auto match = at(8, 0, LinkLookupMode::explicitAndImplicit);
    ASSERT_TRUE(match);
    EXPECT_FALSE(match->isExplicit);
    EXPECT_EQ(match->text, "https://kelvo.example/page");

    // A payload without a URI is no explicit link, so the text is searched.
    writeRow(*buffer, 1, 0, "https://kelvo.example/under", atom("no-uri"));
    auto under = at(3, 1, LinkLookupMode::explicitAndImplicit);
    ASSERT_TRUE(under);
    EXPECT_FALSE(under->isExplicit);
}

} // namespace
