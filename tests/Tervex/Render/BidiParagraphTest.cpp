/*
 * Tests how rows joined by soft wraps are laid out as one bidi paragraph, and how the shared
 * caches serve them. A request tries the identity cache, tied to row objects and their revision,
 * then the content cache, which compares cells, and only then builds layouts. The caches belong to
 * the whole process, so tests that count entries, hits or bytes depend on starting with empty
 * ones. Later tests limit the cost of a growing paragraph, use the caches from two threads, and
 * compare layouts from warm and cold caches on random text.
 */
#include "BidiTestSupport.h"

#include <Tervex/Render/BidiGatheredRow.h>

#include <random>
#include <thread>

namespace tervex {
namespace {

using testing::BidiTest;
using testing::explicitState;
using testing::implicitState;
using testing::testFont;
using Range = TerminalBidi::RowRange;
using Columns = std::vector<std::int64_t>;

class BidiParagraphs : public BidiTest {
protected:
    // Asks for the result of the whole paragraph that holds the row, so the tests can compare
    // result pointers and read the cache counters. It is null when the row has no implicit
    // paragraph.
    std::shared_ptr<const TerminalBidi::ParagraphResult> result(std::int64_t row)
    {
        return TerminalBidi::paragraphResult(row, buffer(), cols(), terminal(), testFont);
    }
};

TEST_F(BidiParagraphs, BoundsFollowSoftWraps)
{
    line(0).setIsWrapped(true); // row 0 continues nothing
    paragraph(3, 5);
    EXPECT_EQ(TerminalBidi::paragraphBounds(0, buffer(), 500), (Range{0, 0}));
    for (std::int64_t row = 3; row <= 5; ++row)
        EXPECT_EQ(TerminalBidi::paragraphBounds(row, buffer(), 500), (Range{3, 5})) << row;
    EXPECT_EQ(TerminalBidi::paragraphBounds(6, buffer(), 500), (Range{6, 6}));
    // A row outside the buffer gets no bounds at all, not the bounds of the nearest valid row.
    EXPECT_FALSE(TerminalBidi::paragraphBounds(-1, buffer(), 500));
    EXPECT_FALSE(TerminalBidi::paragraphBounds(20, buffer(), 500));
}

TEST_F(BidiParagraphs, ParagraphsLongerThanTheLimitHaveNoBounds)
{
    paragraph(0, 2);
    paragraph(5, 8);
    // The limit counts rows and is inclusive. Rows 0 to 2 are three rows and pass a limit of 3;
    // rows 5 to 8 are four and fail, whichever of them is asked for.
    for (std::int64_t row = 0; row <= 2; ++row)
        EXPECT_EQ(TerminalBidi::paragraphBounds(row, buffer(), 3), (Range{0, 2})) << row;
    for (std::int64_t row = 5; row <= 8; ++row)
        EXPECT_FALSE(TerminalBidi::paragraphBounds(row, buffer(), 3)) << row;
    // A zero or negative limit rules out paragraphs of several rows, but a row that stands alone,
    // such as row 4, still gets its own bounds.
    for (const std::int64_t limit : {0, -4}) {
        EXPECT_FALSE(TerminalBidi::paragraphBounds(0, buffer(), limit));
        EXPECT_FALSE(TerminalBidi::paragraphBounds(2, buffer(), limit));
        EXPECT_EQ(TerminalBidi::paragraphBounds(4, buffer(), limit), (Range{4, 4}));
    }
}

TEST_F(BidiParagraphs, RevisionChangesWithAnyRowOfTheParagraph)
{
    paragraph(2, 3);
    const Range bounds{2, 3};
    const auto before = TerminalBidi::paragraphRevision(bounds, buffer());
    EXPECT_EQ(TerminalBidi::paragraphRevision(bounds, buffer()), before);
    write(3, U"x");
    const auto written = TerminalBidi::paragraphRevision(bounds, buffer());
    EXPECT_NE(written, before);
    line(2).setIsWrapped(false);
    const auto unwrapped = TerminalBidi::paragraphRevision(bounds, buffer());
    EXPECT_NE(unwrapped, written);
    // A row replaced by a copy of itself has to change the revision as well, although its text is
    // the same, because cached results are tied to the row objects.
    buffer().lines().set(2, std::make_shared<BufferLine>(line(2)));
    EXPECT_NE(TerminalBidi::paragraphRevision(bounds, buffer()), unwrapped);
}

TEST_F(BidiParagraphs, OnlyImplicitRowsHaveAParagraphResult)
{
    paragraph(0, 2);
    write(0, U"\u05D0\u05D1");
    // The state of the row asked for decides: row 1 is explicit and has no result, while rows 0
    // and 2 of the same paragraph keep theirs.
    line(1).setBidiState(explicitState(BidiDirection::rightToLeft));
    EXPECT_FALSE(result(1));
    EXPECT_TRUE(result(0));
    EXPECT_TRUE(result(2));
    EXPECT_FALSE(result(-1));
    EXPECT_FALSE(result(20));
}

TEST_F(BidiParagraphs, LeftToRightTextIsAnsweredFromTheIdentityCache)
{
    write(0, U"plain");
    const auto first = result(0);
    ASSERT_TRUE(first);
    // An empty rowsByOffset says that no row needs reordering. Such a result is kept in the
    // identity cache only, so the content cache stays at zero entries, and the second request
    // returns the very same object.
    EXPECT_TRUE(first->rowsByOffset.empty());
    EXPECT_EQ(first->baseDirection, BidiDirection::leftToRight);
    EXPECT_EQ(stats().paragraphEntries, 1u);
    EXPECT_EQ(stats().contentEntries, 0u);
    EXPECT_EQ(result(0), first);
    EXPECT_EQ(stats().paragraphHits, 1u);
}

TEST_F(BidiParagraphs, AnEmptyRightToLeftRowRunsFromTheRightEdge)
{
    line(4).setBidiState(implicitState(BidiDirection::rightToLeft));
    // A right-to-left row needs a layout even without text, because its blank columns run from the
    // right edge: logical column 0 appears at visual column 9. As 9 - c is its own inverse, both
    // column maps hold the same values.
    const auto l = layout(4);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->visualCells.size(), 10u);
    for (std::int64_t c = 0; c < 10; ++c) {
        EXPECT_EQ(l->visualCells[std::size_t(c)].logicalCol, 9 - c);
        EXPECT_EQ(l->logicalToVisualCol[std::size_t(c)], 9 - c);
        EXPECT_EQ(l->visualToLogicalCol[std::size_t(c)], 9 - c);
    }
    EXPECT_EQ(l->baseDirection, BidiDirection::rightToLeft);
}

TEST_F(BidiParagraphs, BaseDirectionDetection)
{
    const auto detect = [](std::u32string_view text, BidiDirection fallback) {
        return TerminalBidi::detectedBaseDirection(testing::bidiCells(testing::scalars(text)), fallback);
    };
    // Digits, spaces and punctuation are not strong, so the Hebrew letter after them decides.
    EXPECT_EQ(detect(U"12 \u05D0", BidiDirection::leftToRight), BidiDirection::rightToLeft);
    // The marks U+200E and U+200F are strong characters themselves and win over any letter that
    // follows.
    EXPECT_EQ(detect(U"\u200E\u05D0", BidiDirection::rightToLeft), BidiDirection::leftToRight);
    EXPECT_EQ(detect(U"- \u200F a", BidiDirection::leftToRight), BidiDirection::rightToLeft);
    EXPECT_EQ(detect(U"(1) a \u05D0", BidiDirection::rightToLeft), BidiDirection::leftToRight);
    EXPECT_EQ(detect(U"12 -- !", BidiDirection::rightToLeft), BidiDirection::rightToLeft);
    // U+202B opens an embedding but is not a strong character, and digits are not strong either,
    // so the fallback stands.
    EXPECT_EQ(detect(U"\u202B12", BidiDirection::leftToRight), BidiDirection::leftToRight);

    // Through a row: autodetection follows the first strong letter of the whole paragraph.
    paragraph(0, 1, implicitState(BidiDirection::leftToRight, true));
    write(0, U"12 ");
    write(1, U"\u05D0 abc");
    // Row 0 holds only digits and a space. Its direction comes from the aleph in row 1, which
    // shows that detection reads past the row asked for.
    EXPECT_EQ(result(0)->baseDirection, BidiDirection::rightToLeft);
    paragraph(3, 3, implicitState(BidiDirection::leftToRight, false));
    write(3, U"12 \u05D0 abc");
    // With autodetection off the given direction stays, even though aleph is the first strong
    // letter.
    EXPECT_EQ(result(3)->baseDirection, BidiDirection::leftToRight);
}

TEST_F(BidiParagraphs, AParagraphThatMovedReusesItsLayoutsAtTheNewRows)
{
    paragraph(2, 3);
    write(2, U"ab \u05D0\u05D1\u05D2 cd ");
    write(3, U"\u05D3 e");
    const auto original = result(2);
    ASSERT_TRUE(original && original->layout(2) && original->layout(3));
    // Two rows make one content entry, since the content cache stores whole paragraphs.
    EXPECT_EQ(stats().contentEntries, 1u);

    paragraph(7, 8);
    write(7, U"ab \u05D0\u05D1\u05D2 cd ");
    write(8, U"\u05D3 e");
    const auto moved = result(8);
    ASSERT_TRUE(moved);
    // Rows 7 and 8 are other objects than rows 2 and 3, so the identity cache cannot answer. The
    // content cache can, because the cells, width, font and state are equal.
    EXPECT_EQ(stats().contentHits, 1u);
    EXPECT_EQ(stats().contentEntries, 1u);
    // The reused layouts are addressed by the new rows: the moved result answers for 7 and 8 and
    // no longer for 2.
    EXPECT_FALSE(moved->layout(2));
    const auto revision = TerminalBidi::paragraphRevision({7, 8}, buffer());
    for (std::int64_t offset = 0; offset < 2; ++offset) {
        auto expected = *original->layout(2 + offset);
        // The revision is the only field allowed to differ; it must belong to the rows at their
        // new place, or the layout would look out of date.
        expected.paragraphRevision = revision;
        EXPECT_EQ(*moved->layout(7 + offset), expected) << offset;
    }
    EXPECT_EQ(drawn(7), U"ab \u05D2\u05D1\u05D0 cd ");
}

TEST_F(BidiParagraphs, RecolouringMissesTheIdentityCacheButNotTheContentCache)
{
    write(0, U"a \u05D0\u05D1");
    const auto before = result(0);
    Attribute red = CharData::defaultAttr;
    red.fg = Attribute::Color::ansi256(1);
    // Writes the same letter again in another colour. This changes the row's revision, so the
    // identity cache misses, but the content cache compares no colours and still hits.
    writeCells(0, {U"\u05D0"}, 2, red);
    const auto after = result(0);
    EXPECT_EQ(stats().paragraphHits, 0u);
    EXPECT_EQ(stats().contentHits, 1u);
    EXPECT_EQ(after->layout(0)->visualCells, before->layout(0)->visualCells);
    EXPECT_NE(after->layout(0)->paragraphRevision, before->layout(0)->paragraphRevision);
}

TEST_F(BidiParagraphs, ContentThatHashesAlikeIsCheckedCellByCell)
{
    write(0, U"\u05D0 ab");
    write(1, U"\u05D1 cd");
    result(0);
    result(1);
    EXPECT_EQ(stats().contentEntries, 2u);

    // Force a collision: the stored entry answers its key only for the cells it was made from,
    // whichever row objects hold them.
    const auto gathered = [](std::u32string_view text) {
        auto cells = testing::bidiCells(testing::scalars(text));
        const std::int64_t used = std::int64_t(cells.size());
        return BidiGatheredRow::make(std::move(cells), used, true, 10);
    };
    // The first field takes the place of the content hash. With 42 fixed by hand, different
    // paragraphs share one key and only the comparison of cells can tell them apart.
    const ParagraphContentKey key{42, 1, 10, testFont, implicitState()};
    auto entry = std::make_shared<CachedParagraph>();
    entry->rows = {gathered(U"\u05D0b")};
    BidiParagraphCaches::shared().storeContent(key, entry);
    auto& caches = BidiParagraphCaches::shared();
    EXPECT_EQ(caches.findContent(key, entry->rows), entry);
    EXPECT_EQ(caches.findContent(key, {gathered(U"\u05D0b")}), entry);
    // The same letters split over rows in another way are different content: an extra empty row or
    // one letter per row must miss.
    EXPECT_FALSE(caches.findContent(key, {gathered(U""), gathered(U"\u05D0b")}));
    EXPECT_FALSE(caches.findContent(key, {gathered(U"\u05D0"), gathered(U"b")}));
    EXPECT_FALSE(caches.findContent(key, {gathered(U"\u05D1b")}));
    EXPECT_FALSE(caches.findContent(key, {gathered(U"\u05D0")}));
    // With the text left as it is, cells moved by one column or a cell of width 2 must miss too,
    // since the layout depends on both.
    auto shifted = testing::bidiCells(testing::scalars(U"\u05D0b"));
    for (auto& cell : shifted)
        ++cell.logicalCol;
    EXPECT_FALSE(caches.findContent(key, {BidiGatheredRow::make(shifted, 3, true, 10)}));
    auto wide = testing::bidiCells(testing::scalars(U"\u05D0b"));
    wide[1].width = 2;
    EXPECT_FALSE(caches.findContent(key, {BidiGatheredRow::make(wide, 3, true, 10)}));
}

TEST_F(BidiParagraphs, ACacheIsEmptiedWholeWhenFull)
{
    auto& caches = BidiParagraphCaches::shared();
    // 256 entries fill each of the two caches. The next new key does not push out a single old
    // entry: the cache is emptied first, so one entry remains.
    for (std::int64_t i = 0; i < 256; ++i) {
        caches.storeParagraph({nullptr, i, i, 0, 10, testFont, {}}, std::make_shared<ParagraphEntry>());
        caches.storeContent({std::uint64_t(i), 1, 10, testFont, {}}, std::make_shared<CachedParagraph>());
    }
    EXPECT_EQ(stats().paragraphEntries, 256u);
    EXPECT_EQ(stats().contentEntries, 256u);
    caches.storeParagraph({nullptr, 999, 999, 0, 10, testFont, {}}, std::make_shared<ParagraphEntry>());
    caches.storeContent({999, 1, 10, testFont, {}}, std::make_shared<CachedParagraph>());
    EXPECT_EQ(stats().paragraphEntries, 1u);
    EXPECT_EQ(stats().contentEntries, 1u);

    // The row cache holds the rows of several long paragraphs before it starts over.
    for (std::int64_t i = 0; i < std::int64_t(BidiParagraphCaches::rowCapacity); ++i)
        caches.storeRow({nullptr, nullptr, i}, std::make_shared<RowEntry>());
    EXPECT_EQ(stats().rowEntries, BidiParagraphCaches::rowCapacity);
    // Row key 0 is already stored, so writing it again replaces the entry and needs no room. Key
    // -1 is new, so it empties the full cache and stands alone.
    caches.storeRow({nullptr, nullptr, 0}, std::make_shared<RowEntry>());
    EXPECT_EQ(stats().rowEntries, BidiParagraphCaches::rowCapacity);
    caches.storeRow({nullptr, nullptr, -1}, std::make_shared<RowEntry>());
    EXPECT_EQ(stats().rowEntries, 1u);
}

// Entries of a few thousand cells each: the byte limit empties a cache long before its
// entry limit would.
TEST_F(BidiParagraphs, ACacheIsEmptiedWholeWhenItsBytesAreFull)
{
    auto& caches = BidiParagraphCaches::shared();
    // Each entry holds 1 << 14, that is 16384 cells. The builders make a fresh object on each
    // call, so no two cache entries share their large cell lists.
    const auto bigContent = [] {
        auto entry = std::make_shared<CachedParagraph>();
        entry->rows = {BidiGatheredRow::make(
            std::vector<TerminalBidi::Cell>(std::size_t(1) << 14, TerminalBidi::Cell{0, 0, 1, U" "}), 1, false, 10)};
        return entry;
    };
    const auto bigParagraph = [] {
        auto result = std::make_shared<TerminalBidi::ParagraphResult>();
        BidiRowLayout row;
        row.visualCells.assign(std::size_t(1) << 14, BidiCell{});
        result->rowsByOffset.push_back(std::make_shared<const BidiRowLayout>(std::move(row)));
        auto entry = std::make_shared<ParagraphEntry>();
        entry->result = std::move(result);
        return entry;
    };
    const auto bigRow = [&] {
        auto entry = std::make_shared<RowEntry>();
        entry->gathered = bigContent()->rows.front();
        return entry;
    };
    const std::size_t contentEntryBytes = bigContent()->heldBytes();
    const std::size_t paragraphEntryBytes = bigParagraph()->heldBytes();
    const std::size_t rowEntryBytes = bigRow()->heldBytes();
    // More than 1 << 19 bytes, half a mebibyte, per entry means that 200 rounds store over 100 MiB
    // in each cache while staying under the limit of 256 entries. A smaller entry could leave the
    // caches unfilled and the test without meaning.
    ASSERT_GT(contentEntryBytes, std::size_t(1) << 19);
    ASSERT_GT(paragraphEntryBytes, std::size_t(1) << 19);
    ASSERT_GT(rowEntryBytes, std::size_t(1) << 19);
    std::size_t emptied = 0;
    std::size_t rowsEmptied = 0;
    for (std::int64_t i = 0; i < 200; ++i) {
        const auto before = stats();
        caches.storeContent({std::uint64_t(i), 1, 10, testFont, {}}, bigContent());
        caches.storeParagraph({nullptr, i, i, 0, 10, testFont, {}}, bigParagraph());
        caches.storeRow({nullptr, nullptr, i}, bigRow());
        const auto after = stats();
        EXPECT_LE(after.contentBytes, BidiParagraphCaches::byteCapacity) << i;
        EXPECT_LE(after.paragraphBytes, BidiParagraphCaches::byteCapacity) << i;
        EXPECT_LE(after.rowBytes, BidiParagraphCaches::byteCapacity) << i;
        // All entries of one cache have equal size, so its byte total must be the entry count
        // times that size. A total not reset when the cache is emptied would fail here.
        EXPECT_EQ(after.contentBytes, after.contentEntries * contentEntryBytes) << i;
        EXPECT_EQ(after.paragraphBytes, after.paragraphEntries * paragraphEntryBytes) << i;
        EXPECT_EQ(after.rowBytes, after.rowEntries * rowEntryBytes) << i;
        // Each round adds a new key, so the count can fall only when the cache was emptied during
        // that round.
        if (after.contentEntries < before.contentEntries)
            ++emptied;
        if (after.rowEntries < before.rowEntries)
            ++rowsEmptied;
    }
    EXPECT_GE(emptied, 2u);
    EXPECT_GE(rowsEmptied, 2u);
    EXPECT_LT(stats().contentEntries, 200u);
}

// A long right-to-left paragraph printed row by row and drawn after each row is laid out again
// for every row it grows by; what the caches keep of those layouts stays within their bytes.
class LongBidiParagraphs : public BidiTest {
protected:
    LongBidiParagraphs()
        : BidiTest(200, 120, 500)
    {
    }
};

TEST_F(LongBidiParagraphs, AGrowingParagraphKeepsTheCachesWithinTheirBytes)
{
    std::string row;
    // Six alephs and a space repeat until the row holds exactly 200 cells. Filling the last column
    // without a line break makes the next row wrap and join the same paragraph.
    for (int col = 0; col < 200; ++col)
        row += col % 7 == 6 ? " " : "\u05D0";
    std::size_t mostBytes = 0;
    for (std::int64_t rows = 1; rows <= 120; ++rows) {
        terminal().feed(row);
        // Every row so far is asked for again after each print, which makes 120 * 121 / 2 = 7260
        // requests in all.
        for (std::int64_t r = 0; r < rows; ++r)
            ASSERT_TRUE(layout(r)) << r;
        mostBytes = std::max({mostBytes, stats().paragraphBytes, stats().contentBytes, stats().rowBytes});
    }
    // The lower bound shows that the caches were really loaded; without it the upper bound could
    // pass on nearly empty caches.
    EXPECT_GT(mostBytes, BidiParagraphCaches::byteCapacity / 2);
    EXPECT_LE(mostBytes, BidiParagraphCaches::byteCapacity);
    // The row runs right to left, so visual columns 194 to 199 show logical columns 5 down to 0,
    // the first six alephs.
    EXPECT_EQ(drawn(0).substr(194), U"\u05D0\u05D0\u05D0\u05D0\u05D0\u05D0");
}

// Each printed row changes the paragraph, but only the rows asked for are laid out again.
TEST_F(LongBidiParagraphs, AGrowingParagraphLaysOutOnlyTheRowsAskedFor)
{
    std::string row;
    for (int col = 0; col < 200; ++col)
        row += col % 7 == 6 ? " " : "\u05D0";
    constexpr std::int64_t printed = 60;
    constexpr std::int64_t visible = 10;
    for (std::int64_t rows = 1; rows <= printed; ++rows) {
        terminal().feed(row);
        // Only the last ten rows are asked for, like a window that follows the output; in the
        // first rounds there are fewer, hence the lower bound of 0.
        for (std::int64_t r = std::max<std::int64_t>(0, rows - visible); r < rows; ++r)
            ASSERT_TRUE(layout(r)) << r;
    }
    // At most 60 * 10 = 600 layouts may be built. Laying out the whole paragraph after each row
    // would take 60 * 61 / 2 = 1830.
    EXPECT_LE(stats().rowLayoutsBuilt, std::uint64_t(printed * visible));
    EXPECT_EQ(drawn(printed - 1).substr(194), U"\u05D0\u05D0\u05D0\u05D0\u05D0\u05D0");
}

// Each printed row is gathered, shaped and laid out once; the rows printed before it are reused,
// so adding a row costs that row, however long the paragraph has grown.
TEST(GrowingBidiParagraphs, AddingARowGathersShapesAndLaysOutOnlyTheRowsThatChanged)
{
    struct Case {
        const char* name;
        std::vector<std::string> cells; // one cell each, repeated along the row
    };
    // The third case has no spaces, and its three cells do not divide 200: a row ends in U+0628
    // and U+0640 and the next begins with U+0628, so letters join across the row edge. In the last
    // case the final cell holds two scalars.
    const Case cases[] = {
        {"hebrew", {"\u05D0", "\u05D1", "\u05D2", " "}},
        {"arabic words", {"\u0628", "\u0644", "\u0627", "\u0645", "\u0631", " "}},
        {"arabic joined across rows", {"\u0628", "\u0640", "\u0645"}},
        {"mixed with brackets", {"a", "b", " ", "\u05D0", "(", "1", ")", " ", "\u0645\u064E"}},
    };
    constexpr std::int64_t cols = 200;
    constexpr std::int64_t printed = 80;
    constexpr std::int64_t visible = 10;
    for (const Case& c : cases) {
        BidiParagraphCaches::shared().clear();
        TerminalOptions options;
        options.cols = cols;
        // One row more than is printed keeps the text from scrolling; with no scrollback, rows
        // that scrolled off would be lost.
        options.rows = printed + 1;
        options.scrollback = 0;
        Terminal terminal(nullptr, options);
        terminal.silentLog = true;
        Buffer& buffer = *terminal.buffer;
        std::string row;
        for (std::int64_t col = 0; col < cols; ++col)
            row += c.cells[std::size_t(col) % c.cells.size()];
        std::uint64_t mostRows = 0;
        std::uint64_t mostCells = 0;
        std::uint64_t mostShaped = 0;
        std::uint64_t mostLayouts = 0;
        for (std::int64_t rows = 1; rows <= printed; ++rows) {
            const auto before = BidiParagraphCaches::shared().statistics();
            terminal.feed(row);
            for (std::int64_t r = std::max<std::int64_t>(0, rows - visible); r < rows; ++r)
                ASSERT_TRUE(TerminalBidi::layout(r, buffer, cols, terminal, testFont, BidiHostPolicy::respectTerminal))
                    << c.name << " row " << r;
            const auto after = BidiParagraphCaches::shared().statistics();
            // The counters keep adding up, so the difference between two readings is the cost of
            // one printed row. Keeping the largest difference means that a cost that grows with
            // the paragraph fails the test, even if the average stays low.
            mostRows = std::max(mostRows, after.rowsGathered - before.rowsGathered);
            mostCells = std::max(mostCells, after.cellsGathered - before.cellsGathered);
            mostShaped = std::max(mostShaped, after.cellsShaped - before.cellsShaped);
            mostLayouts = std::max(mostLayouts, after.rowLayoutsBuilt - before.rowLayoutsBuilt);
        }
        // The new row, and the row before it when printing it moved the cursor's wrap.
        EXPECT_LE(mostRows, 2u) << c.name;
        // Two rows are 400 cells, while handling the whole paragraph again at its full length
        // would take 80 * 200 = 16000.
        EXPECT_LE(mostCells, std::uint64_t(2 * cols)) << c.name;
        EXPECT_LE(mostShaped, std::uint64_t(2 * cols)) << c.name;
        // Rows whose levels stayed keep their layouts.
        EXPECT_LE(mostLayouts, 2u) << c.name;
    }
}

TEST_F(BidiParagraphs, AnIdentityEntryServesOnlyTheRowObjectsItWasMadeOf)
{
    // A row replaced by another whose generation, wrap flag and address match would give the
    // same key; the entry still tells the two apart.
    auto& caches = BidiParagraphCaches::shared();
    // The revision 7 is chosen by hand, so every lookup below uses the same key and only the list
    // of row objects differs.
    const ParagraphKey key{&buffer(), 0, 0, 7, 10, testFont, implicitState()};
    auto entry = std::make_shared<ParagraphEntry>();
    entry->result = std::make_shared<TerminalBidi::ParagraphResult>();
    entry->rows.emplace_back(buffer().lines().lineAt(0));
    caches.storeParagraph(key, entry);
    EXPECT_EQ(caches.findParagraph(key, {&buffer().lines().lineAt(0)}), entry->result);
    EXPECT_FALSE(caches.findParagraph(key, {&buffer().lines().lineAt(1)}));
    const BufferLinePtr replacement = std::make_shared<BufferLine>(10);
    EXPECT_FALSE(caches.findParagraph(key, {&replacement}));
    // The number of rows has to match as well, even when each row given is the right object.
    EXPECT_FALSE(caches.findParagraph(key, {&buffer().lines().lineAt(0), &buffer().lines().lineAt(0)}));

    paragraph(3, 3, implicitState(BidiDirection::leftToRight, false));
    write(3, U"\u05D0\u05D1 ab");
    EXPECT_EQ(drawn(3), U"\u05D1\u05D0 ab_____");
    // The new row holds a single x, so the layout cached for the Hebrew text must not be drawn for
    // it.
    auto fresh = std::make_shared<BufferLine>(10);
    fresh->set(0, CharData(CharData::defaultAttr, 'x'));
    buffer().lines().set(3, fresh);
    EXPECT_EQ(drawn(3), U"<logical>");
}

TEST_F(BidiParagraphs, RightToLeftCellsShowMirroredGlyphs)
{
    paragraph(0, 0, implicitState(BidiDirection::leftToRight, false));
    write(0, U"\u05D0(\u05D1) a(b)");
    // The brackets around beth belong to the right-to-left run, so they change places and each is
    // mirrored, which makes the pair read correctly again. Those around b run left to right and
    // stay as they are.
    EXPECT_EQ(drawn(0), U"(\u05D1)\u05D0 a(b)_");

    paragraph(1, 1, implicitState(BidiDirection::rightToLeft, false));
    write(1, U"\u250C\u05D0\u2500\u2510");
    EXPECT_EQ(drawn(1), U"______\u2510\u2500\u05D0\u250C");
    // The third argument turns box mirroring on. Row 1 only reverses the order of its cells,
    // leaving the corners facing outward, while here each corner is also swapped for its mirror
    // and the box closes.
    paragraph(2, 2, implicitState(BidiDirection::rightToLeft, false, true));
    write(2, U"\u250C\u05D0\u2500\u2510");
    EXPECT_EQ(drawn(2), U"______\u250C\u2500\u05D0\u2510");
    const auto mirrored = layout(2);
    EXPECT_EQ(mirrored->visualCells[6], (BidiCell{3, 1, U"\u250C"}));
    // An empty glyph means that the cell's own text is drawn; the horizontal line is its own
    // mirror and needs no replacement.
    EXPECT_EQ(mirrored->visualCells[7], (BidiCell{2, 1, std::nullopt}));
    EXPECT_EQ(mirrored->visualCells[9], (BidiCell{0, 1, U"\u2510"}));
}

TEST_F(BidiParagraphs, ArabicIsShapedAcrossWrappedRowsAndNotMirrored)
{
    paragraph(0, 1, implicitState(BidiDirection::leftToRight, false));
    write(0, U"         \u0628");
    write(1, U"\u0628\u0644\u0627");
    // The letter at the end of row 0 takes its initial form U+FE91 because the paragraph goes on
    // with a joining letter in row 1, whose own beh becomes the medial U+FE92. Lam and alef join
    // into the ligature U+FEFC, which fills one of their two cells and leaves the other blank.
    EXPECT_EQ(drawn(0), U"         \uFE91");
    EXPECT_EQ(drawn(1), U" \uFEFC\uFE92_______");
}

TEST_F(BidiParagraphs, WideCellsKeepTheirColumnsInOrder)
{
    BidiPresentationState rtl = implicitState(BidiDirection::rightToLeft, false);
    paragraph(0, 0, rtl);
    writeCells(0, {U"\u05D0", U"\u05D1", U"\u4E2D", U"\u05D2"});
    const auto l = layout(0);
    ASSERT_TRUE(l);
    // Blanks 9..5 at visual 0-4, then gimel, the wide cell, beth, aleph.
    EXPECT_EQ(drawn(0, *l), U"_____\u05D2\u4E2D\u05D1\u05D0");
    // The wide cell takes logical columns 2 and 3 and keeps them in order at visual 6 and 7, while
    // the cells around it are reversed.
    EXPECT_EQ(l->logicalToVisualCol, (Columns{9, 8, 6, 7, 5, 4, 3, 2, 1, 0}));
    // Both visual columns of the wide cell lead back to its first column, 2, so the two maps are
    // not exact inverses: logical 3 goes to visual 7, which gives 2.
    EXPECT_EQ(l->visualToLogicalCol, (Columns{9, 8, 7, 6, 5, 4, 2, 2, 1, 0}));
}

TEST_F(BidiParagraphs, ExplicitRightToLeftMirrorsEveryCellWithoutShaping)
{
    line(0).setBidiState(explicitState(BidiDirection::rightToLeft));
    write(0, U"ab[\u0628\u0628");
    const auto l = TerminalBidi::explicitRightToLeftLayout(0, buffer(), 5, terminal());
    ASSERT_TRUE(l);
    // The five columns are simply reversed and the bracket mirrored. The two Arabic letters keep
    // the codes they were written with and take no joined forms.
    EXPECT_EQ(drawn(0, *l), U"\u0628\u0628]ba");
    // An explicit row is laid out by itself, so its revision is the generation of that one row,
    // not of a paragraph.
    EXPECT_EQ(l->paragraphRevision, std::int64_t(line(0).generation()));

    write(1, U"ab");
    const auto two = TerminalBidi::explicitRightToLeftLayout(1, buffer(), 5, terminal());
    std::vector<std::int64_t> logical;
    for (const BidiCell& cell : two->visualCells)
        logical.push_back(cell.logicalCol);
    // The three blank columns after ab are part of the layout and come first, which puts the text
    // at the right edge.
    EXPECT_EQ(logical, (Columns{4, 3, 2, 1, 0}));
    EXPECT_EQ(two->baseDirection, BidiDirection::rightToLeft);
    EXPECT_FALSE(TerminalBidi::explicitRightToLeftLayout(20, buffer(), 5, terminal()));
    // A negative width is treated as no columns and gives an empty layout, whereas a row outside
    // the buffer gives none.
    EXPECT_EQ(TerminalBidi::explicitRightToLeftLayout(1, buffer(), -3, terminal())->visualCells.size(), 0u);
}

// The caches are shared by every view and the GPU path; each thread here has its own terminal.
TEST(BidiParagraphCaches, ServeSeveralThreadsAtOnce)
{
    BidiParagraphCaches::shared().clear();
    const auto work = [](char32_t letter, std::vector<std::u32string>& seen) {
        TerminalOptions options;
        options.cols = 8;
        options.rows = 40;
        options.scrollback = 0;
        Terminal terminal(nullptr, options);
        Buffer& buffer = *terminal.buffer;
        for (std::int64_t row = 0; row < 40; ++row) {
            buffer.lines()[row].set(0, CharData(CharData::defaultAttr, 'a'));
            buffer.lines()[row].set(1, CharData(CharData::defaultAttr, std::int32_t(letter)));
            buffer.lines()[row].set(2, CharData(CharData::defaultAttr, std::int32_t(letter + 1)));
        }
        for (int round = 0; round < 20; ++round) {
            for (std::int64_t row = 0; row < 40; ++row) {
                // The digit changes with each round, so the rows get new content while the other
                // thread uses the same caches.
                buffer.lines()[row].set(3, CharData(CharData::defaultAttr, '0' + round % 10));
                const auto l = TerminalBidi::layout(row, buffer, 8, terminal, testFont, BidiHostPolicy::respectTerminal);
                std::u32string text;
                for (const BidiCell& cell : l->visualCells)
                    text += cell.logicalCol < 4 ? terminal.getCharacter(buffer.lines()[row][cell.logicalCol]) : U"_";
                seen.push_back(text);
            }
        }
    };
    // Each thread writes only to its own vector, which is read after both joins, so the caches are
    // all that the threads share.
    std::vector<std::u32string> hebrew;
    std::vector<std::u32string> arabic;
    std::thread first(work, U'\u05D0', std::ref(hebrew));
    std::thread second(work, U'\u0660', std::ref(arabic));
    first.join();
    second.join();
    ASSERT_EQ(hebrew.size(), 800u);
    ASSERT_EQ(arabic.size(), 800u);
    for (std::size_t i = 0; i < hebrew.size(); ++i) {
        // There are 40 rows in a round, so entry i belongs to round i / 40; entry 85, for example,
        // is from round 2 and shows the digit 2.
        const char32_t digit = U'0' + char32_t(i / 40 % 10);
        // The digit follows Hebrew letters and joins their right-to-left run, so it moves to their
        // left. In the other thread U+0660 and U+0661 are Arabic digits, which keep their order.
        EXPECT_EQ(hebrew[i], U"a" + std::u32string(1, digit) + U"\u05D1\u05D0____") << i;
        EXPECT_EQ(arabic[i], std::u32string(U"a\u0660\u0661") + digit + U"____") << i;
    }
}

// Random bidi text printed piece by piece: the rows laid out while the paragraphs grow, with
// the caches warm, equal those laid out from cold caches.
struct DrawnRow {
    std::int64_t row = 0;
    // False when no layout was returned; the cells and column maps are then left empty.
    bool reordered = false;
    std::vector<BidiCell> visualCells;
    Columns logicalToVisual;
    Columns visualToLogical;
    BidiDirection base = BidiDirection::leftToRight;

    // Compares every field, so a difference in the column maps or the base direction counts even
    // when the cells agree.
    friend bool operator==(const DrawnRow&, const DrawnRow&) = default;
};

// With edits, some steps go back to a row already printed and overwrite, insert, delete or erase
// there, so that a paragraph changes in the middle.
std::vector<DrawnRow> printAndLayOut(std::uint32_t seed, bool coldEachTime, bool edits = false)
{
    // Besides letters the pieces include isolates and a mark, a wide character, brackets and a
    // lone combining mark, which may attach to a cell printed in an earlier step.
    static const char* const pieces[] = {"\u05D0", "\u05E9\u05DC", "\u0645\u0631", "\u0644\u0627", "ab", "x", "42",
        " ", " ", "(", ")", "[", "]", "\u2067", "\u2066", "\u2069", "\u200F", "\u4E2D", "\u0301", "\u0628\u0650"};
    constexpr std::int64_t cols = 12;
    TerminalOptions options;
    options.cols = cols;
    options.rows = 30;
    options.scrollback = 0;
    Terminal terminal(nullptr, options);
    terminal.silentLog = true;
    Buffer& buffer = *terminal.buffer;
    // All choices are drawn from this engine and none depends on a layout, so two runs with the
    // same seed and edits flag print the same text and ask for the same rows.
    std::mt19937 random(seed);
    std::vector<DrawnRow> drawn;
    for (int step = 0; step < 60; ++step) {
        std::string chunk;
        for (int i = 0, n = int(random() % 8) + 1; i < n; ++i)
            chunk += pieces[random() % std::size(pieces)];
        if (random() % 13 == 0)
            chunk += "\r\n";
        if (edits && random() % 3 == 0) {
            // An empty change overwrites with the chunk; the others insert two blanks, delete
            // three characters or erase to the end of the line.
            static const char* const changes[] = {"", "\x1b[2@", "\x1b[3P", "\x1b[K"};
            // Cursor addresses in the escape sequence start at 1, hence the added one here and for
            // the column.
            const auto row = random() % std::uint32_t(buffer.y() + 1) + 1;
            const auto col = random() % std::uint32_t(cols) + 1;
            const char* change = changes[random() % std::size(changes)];
            // Saves the cursor, moves to the chosen cell, makes the change and restores the
            // cursor, so that later steps go on printing where they left off. The literals are
            // split because a 7 or 8 straight after \x1b would be read as another hex digit.
            chunk = "\x1b"
                    "7\x1b["
                + std::to_string(row) + ";" + std::to_string(col) + "H" + change
                + (*change ? "" : chunk) + "\x1b"
                                           "8";
        }
        terminal.feed(chunk);
        // Rows are numbered from the top of the whole buffer, so the offset of the screen is added
        // to the cursor row.
        const std::int64_t cursor = buffer.y() + buffer.yBase();
        std::vector<std::int64_t> rows;
        for (std::int64_t r = std::max<std::int64_t>(0, cursor - 4); r <= cursor; ++r)
            rows.push_back(r);
        rows.push_back(std::int64_t(random() % std::uint32_t(cursor + 1)));
        // The order is shuffled because the layout of a row must not depend on which rows were
        // asked for before it.
        std::shuffle(rows.begin(), rows.end(), random);
        // Cleared once for each step, not for each request, so the rows of one step still share
        // what was built for them.
        if (coldEachTime)
            BidiParagraphCaches::shared().clear();
        for (const std::int64_t r : rows) {
            const auto l = TerminalBidi::layout(r, buffer, cols, terminal, testFont, BidiHostPolicy::respectTerminal);
            DrawnRow seen;
            seen.row = r;
            if (l)
                seen = {r, true, l->visualCells, l->logicalToVisualCol, l->visualToLogicalCol, l->baseDirection};
            drawn.push_back(std::move(seen));
        }
    }
    return drawn;
}

void expectWarmLayoutsAsCold(bool edits)
{
    for (const std::uint32_t seed : {1u, 2u, 3u, 17u, 99u, 2024u}) {
        // Removes what earlier tests and seeds left behind, so that the warm run finds only its
        // own entries.
        BidiParagraphCaches::shared().clear();
        const auto warm = printAndLayOut(seed, false, edits);
        const auto cold = printAndLayOut(seed, true, edits);
        ASSERT_EQ(warm.size(), cold.size()) << seed;
        std::size_t reordered = 0;
        for (std::size_t i = 0; i < warm.size(); ++i) {
            EXPECT_EQ(warm[i], cold[i]) << "seed " << seed << " request " << i << " row " << warm[i].row;
            reordered += warm[i].reordered;
        }
        // More than half of the requests must have given a layout; otherwise the comparison would
        // mostly match empty records with each other.
        EXPECT_GT(reordered, warm.size() / 2) << seed;
    }
}

TEST(BidiParagraphLayouts, WarmCachesLayOutGrowingParagraphsAsColdOnesDo)
{
    expectWarmLayoutsAsCold(false);
}

TEST(BidiParagraphLayouts, WarmCachesLayOutParagraphsEditedInTheMiddleAsColdOnesDo)
{
    // Printing at the end only adds to a paragraph, whereas an edit in an upper row can also
    // change the direction of rows below it that were cached earlier.
    expectWarmLayoutsAsCold(true);
}

} // namespace
} // namespace tervex
