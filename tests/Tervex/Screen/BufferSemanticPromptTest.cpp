/*
 * Exercises how a Buffer follows one active prompt group while its rows are marked, trimmed,
 * copied and wiped. A test opens a group on a row, sets marks in it, and then asks the buffer
 * where the prompt starts or what kind a row is. The answer depends on state shared between the
 * buffer (active group id, remembered origin, cursor row) and the rows (their marks, wrap flags
 * and cell contents), so many tests change a row directly and then query the buffer. The group has
 * to be opened before marks are set, since the marks belong to it.
 */
#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervex {

// Gives the tests the group counter and the row search. It sits outside the anonymous namespace,
// so that its name is the same type in every translation unit.
struct BufferTestAccess {
    static void setGroupCounter(Buffer& buffer, std::uint64_t value) { buffer.semanticGroupCounter_ = value; }
    // Returns the row indices in the order the search visits them. The callback answers false each
    // time, so no row is accepted and the search runs through to its end.
    static std::vector<std::int64_t> findRowOrder(Buffer& buffer, std::int64_t near)
    {
        std::vector<std::int64_t> visited;
        buffer.findRow(near, [&](const BufferLine& line) {
            // The callback gets a row but not its index, so the index is recovered by address.
            // Comparing contents would not do, because blank rows look alike.
            for (std::int64_t i = 0; i < buffer.lines().count(); ++i) {
                if (&buffer.lines()[i] == &line)
                    visited.push_back(i);
            }
            return false;
        });
        return visited;
    }
};

} // namespace tervex

using namespace tervex;
using tervex::testing::makeBuffer;

namespace {

constexpr auto initial = SemanticPromptKind::initial;
constexpr auto secondary = SemanticPromptKind::secondary;

class SemanticPromptTest : public ::testing::Test {
protected:
    std::unique_ptr<Buffer> buffer = makeBuffer(20, 10, 10);
};

// Row -1 and row count() are the nearest indices outside the ring on either side. Both are refused
// without using up an id, so the active id is still 0, the value for no group.
TEST_F(SemanticPromptTest, OpeningOutsideTheRingChangesNothing)
{
    buffer->beginSemanticPromptGroup(-1);
    buffer->beginSemanticPromptGroup(buffer->lines().count());
    EXPECT_EQ(buffer->activeSemanticGroupID, 0u);
    EXPECT_FALSE(buffer->hasSemanticPromptGroup());
}

TEST_F(SemanticPromptTest, GroupCounterWrapsPastZero)
{
    // One step past the largest 64-bit value is 0, which already stands for no group. The counter
    // has to skip it, so the next group gets id 1.
    BufferTestAccess::setGroupCounter(*buffer, std::numeric_limits<std::uint64_t>::max());
    buffer->beginSemanticPromptGroup(0);
    EXPECT_EQ(buffer->activeSemanticGroupID, 1u);
}

TEST_F(SemanticPromptTest, StartRowIsCachedAndFoundAgainAfterTheRingMoves)
{
    buffer->beginSemanticPromptGroup(5);
    buffer->setSemanticMark(initial, 5, 2);
    EXPECT_EQ(buffer->semanticPromptStartRow(), 5);
    // Setting the initial mark is enough to know the start row, so the first query costs no scan.
    EXPECT_EQ(buffer->semanticPromptRowScanCount, 0);
    EXPECT_EQ(buffer->activeSemanticPromptOrigin(), Position(2, 5));

    // Dropping the first row shifts the prompt from row 5 to row 4, so the remembered row is out
    // of date. The next query scans once and remembers the result; the query after it must leave
    // the scan count at 1.
    buffer->lines().trimStart(1);
    EXPECT_EQ(buffer->semanticPromptStartRow(), 4);
    EXPECT_EQ(buffer->semanticPromptRowScanCount, 1);
    EXPECT_EQ(buffer->semanticPromptStartRow(), 4);
    EXPECT_EQ(buffer->semanticPromptRowScanCount, 1);
}

// When the row with the initial mark loses its state, a secondary mark of the group takes over as
// the start. With the cursor on row 8, rows 7 and 2 both qualify and 7 is nearer. With the cursor
// on row 1 and row 7 wiped, only row 2 below is left. Once no mark remains, the query returns
// nothing and closes the group.
TEST_F(SemanticPromptTest, LostOriginRebindsNearTheCursorOrCloses)
{
    buffer->beginSemanticPromptGroup(5);
    buffer->setSemanticMark(initial, 5, 0);
    buffer->setSemanticMark(secondary, 7, 0);
    buffer->setSemanticMark(secondary, 2, 0);
    buffer->setY(8);
    // Wiping the row itself, rather than clearing the group through the buffer, leaves the group
    // open with its origin gone.
    buffer->lines()[5].destroySemanticState();
    EXPECT_EQ(buffer->semanticPromptStartRow(), 7) << "nearest at or above the cursor";

    buffer->setY(1);
    buffer->lines()[7].destroySemanticState();
    EXPECT_EQ(buffer->semanticPromptStartRow(), 2) << "else below the cursor";

    buffer->lines()[2].destroySemanticState();
    EXPECT_EQ(buffer->semanticPromptStartRow(), std::nullopt);
    EXPECT_FALSE(buffer->hasSemanticPromptGroup());
}

TEST_F(SemanticPromptTest, MarksAreClampedAndDroppedOnEmptyLines)
{
    buffer->beginSemanticPromptGroup(0);
    // Column 50 does not exist in a row of 20 cells, so the mark lands on the last column, 19.
    buffer->setSemanticMark(initial, 1, 50);
    ASSERT_EQ(buffer->lines()[1].semanticMarks().size(), 1u);
    EXPECT_EQ(buffer->lines()[1].semanticMarks()[0].column, 19);
    // A row without cells has no column to clamp to, so the mark is dropped instead of being
    // stored at an invalid place.
    buffer->lines()[2].resize(0, CharData::Null);
    buffer->setSemanticMark(initial, 2, 0);
    EXPECT_TRUE(buffer->lines()[2].semanticMarks().empty());
    EXPECT_TRUE(buffer->semanticPromptMarks(2).empty());
    EXPECT_TRUE(buffer->semanticPromptMarks(-1).empty());
    EXPECT_EQ(buffer->semanticPromptMarks(1), (std::vector<SemanticPromptAnchor>{{Position(19, 1), initial}}));
}

TEST_F(SemanticPromptTest, FindRowVisitsNearestRowsBelowFirst)
{
    // At each distance the row below comes before the row above: 6 then 4, 7 then 3. After row 9
    // the lower side is used up, and the search goes on upwards with 1 and 0. A start outside the
    // ring is clamped to the nearest end, so -3 begins at 0 and 50 at 9.
    EXPECT_EQ(BufferTestAccess::findRowOrder(*buffer, 5), (std::vector<std::int64_t>{5, 6, 4, 7, 3, 8, 2, 9, 1, 0}));
    EXPECT_EQ(BufferTestAccess::findRowOrder(*buffer, -3).front(), 0);
    EXPECT_EQ(BufferTestAccess::findRowOrder(*buffer, 50).front(), 9);
}

TEST_F(SemanticPromptTest, RowKinds)
{
    buffer->beginSemanticPromptGroup(2);
    buffer->setSemanticMark(initial, 2, 0);
    buffer->lines()[3].setIsWrapped(true);
    buffer->lines()[4].setSemanticHardContinuationGroup(buffer->activeSemanticGroupID);
    // With the wrap flag off, row 4 can count as a continuation only through its group id, which
    // keeps the two reasons for a continuation apart from row 3's soft wrap.
    buffer->lines()[4].setIsWrapped(false);

    EXPECT_EQ(buffer->semanticRowKind(2), initial);
    EXPECT_EQ(buffer->semanticRowKind(3), SemanticPromptKind::continuation) << "soft-wrapped below the prompt";
    EXPECT_EQ(buffer->semanticRowKind(4), SemanticPromptKind::continuation) << "hard continuation of the group";
    EXPECT_EQ(buffer->semanticRowKind(5), std::nullopt) << "no hard-continuation group";
    EXPECT_EQ(buffer->semanticRowKind(1), std::nullopt);
    EXPECT_EQ(buffer->semanticRowKind(99), std::nullopt);
    EXPECT_TRUE(buffer->rowContinuesActiveGroupHard(4));
    EXPECT_FALSE(buffer->rowContinuesActiveGroupHard(3));
}

// The origin is the last mark at or before the asked position, by row and then by column. From (2,
// 6) the mark at column 4 of the same row is still ahead, so the answer falls back to the initial
// mark at (0, 5). A position above the prompt, such as (7, 4), gets the initial mark too.
TEST_F(SemanticPromptTest, RelativeOriginIsTheNearestSecondaryBefore)
{
    buffer->beginSemanticPromptGroup(5);
    buffer->setSemanticMark(initial, 5, 0);
    buffer->setSemanticMark(secondary, 6, 4);
    buffer->setSemanticMark(secondary, 8, 4);

    struct Case {
        Position asked;
        Position answer;
    };
    for (const auto& c : {Case{{10, 6}, {4, 6}}, Case{{0, 9}, {4, 8}}, Case{{2, 6}, {0, 5}}, Case{{7, 4}, {0, 5}}})
        EXPECT_EQ(buffer->semanticPromptRelativeOrigin(c.asked), c.answer) << c.asked.debugDescription();
}

// Reuse needs three things at once: input state prompt, an open group, and the row where that
// group starts. Each refusal here lacks one of them.
TEST_F(SemanticPromptTest, ReuseNeedsAnOpenPromptOnTheSameRow)
{
    buffer->beginSemanticPromptGroup(3);
    buffer->setSemanticMark(initial, 3, 0);
    EXPECT_FALSE(buffer->canReuseSemanticGroup(3)) << "input state idle";
    buffer->semanticInput = SemanticInputState::prompt;
    EXPECT_TRUE(buffer->canReuseSemanticGroup(3));
    EXPECT_FALSE(buffer->canReuseSemanticGroup(4));
    buffer->clearSemanticPromptGroup();
    EXPECT_FALSE(buffer->canReuseSemanticGroup(3));
    // Closing a group keeps its id, so a nonzero id does not show that a group is open;
    // hasSemanticPromptGroup() has to be asked.
    EXPECT_NE(buffer->activeSemanticGroupID, 0u);
}

TEST_F(SemanticPromptTest, ClearStaleCellsKeepsOutput)
{
    auto& line = buffer->lines()[0];
    const SemanticContent contents[] = {SemanticContent::prompt(initial), SemanticContent::input(),
        SemanticContent::output(), SemanticContent::none()};
    // Cells 0 to 3 get one kind of content each, in the order of the array. Prompt and input are
    // reset to none, while output has to survive.
    for (int i = 0; i < 4; ++i) {
        CharData cell(CharData::defaultAttr, 'a');
        cell.setSemanticContent(contents[i]);
        line.set(i, cell);
    }
    buffer->clearStaleSemanticCells(line);
    EXPECT_EQ(line[0].semanticContent(), SemanticContent::none());
    EXPECT_EQ(line[1].semanticContent(), SemanticContent::none());
    EXPECT_EQ(line[2].semanticContent(), SemanticContent::output());
    EXPECT_EQ(line[3].semanticContent(), SemanticContent::none());
}

TEST_F(SemanticPromptTest, CopyingTheOriginMarkMovesThePromptStart)
{
    buffer->beginSemanticPromptGroup(2);
    buffer->setSemanticMark(initial, 2, 3);
    auto& destination = buffer->lines()[6];
    // Copying the full 20 columns takes the mark along and removes it from row 2, so the group
    // never has its origin on two rows. The prompt start then follows from row 2 to row 6.
    destination.copyFrom(buffer->lines()[2], 0, 0, 20);
    EXPECT_TRUE(buffer->lines()[2].semanticMarks().empty());
    EXPECT_EQ(buffer->semanticPromptStartRow(), 6);
    EXPECT_EQ(buffer->absoluteRow(destination), 6);
}

TEST_F(SemanticPromptTest, InvariantCheck)
{
    buffer->beginSemanticPromptGroup(2);
    buffer->setSemanticMark(initial, 2, 0);
    EXPECT_TRUE(buffer->semanticPromptInvariantsHold());

    struct Breakage {
        const char* name;
        std::function<void(Buffer&)> apply;
    };
    // Each entry breaks one rule by writing to a row directly, past the clamping that the buffer's
    // own setter does. Column 20 is one past the last column of a 20-cell row, and group 9 is
    // higher than any id handed out after a single group was opened. The last entry puts prompt
    // content on row 7, which has no mark to account for it.
    const std::vector<Breakage> breakages{
        {"two initial marks", [](Buffer& b) { b.lines()[4].setSemanticMarks({{initial, 0, 1}, {initial, 2, 1}}); }},
        {"continuation mark", [](Buffer& b) { b.lines()[4].setSemanticMarks({{SemanticPromptKind::continuation, 0, 1}}); }},
        {"column past the line", [](Buffer& b) { b.lines()[4].setSemanticMarks({{initial, 20, 1}}); }},
        {"group from the future", [](Buffer& b) { b.lines()[4].setSemanticMarks({{initial, 0, 9}}); }},
        {"prompt cells on a plain row",
            [](Buffer& b) {
                CharData cell(CharData::defaultAttr, 'x');
                cell.setSemanticContent(SemanticContent::prompt(initial));
                b.lines()[7].set(0, cell);
            }},
    };
    for (const auto& breakage : breakages) {
        // A new buffer for each entry keeps one breakage from hiding that another goes undetected.
        auto broken = makeBuffer(20, 10, 10);
        broken->beginSemanticPromptGroup(2);
        broken->setSemanticMark(initial, 2, 0);
        breakage.apply(*broken);
        EXPECT_FALSE(broken->semanticPromptInvariantsHold()) << breakage.name;
    }
}

TEST(BufferLifetimeTest, RowsOutlivingTheirBufferForgetIt)
{
    // Declared outside the inner scope, so this shared row is still alive after its buffer has
    // been destroyed.
    BufferLinePtr kept;
    {
        auto buffer = makeBuffer(10, 3, 0);
        kept = buffer->lines().lineAt(1);
        ASSERT_EQ(kept->owningBuffer(), buffer.get());
    }
    EXPECT_EQ(kept->owningBuffer(), nullptr);
    BufferLine other(10);
    other.setSemanticMark(initial, 1, 1);
    // The copied mark must arrive although neither row has an owner: kept has lost its buffer and
    // other never had one.
    kept->copyFrom(other, 0, 0, 10); // asks the gone buffer nothing
    EXPECT_EQ(kept->semanticMarks().size(), 1u);
}

} // namespace
