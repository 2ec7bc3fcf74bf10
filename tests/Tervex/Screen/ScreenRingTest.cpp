/*
 * Exercises the fixed-size ring that stores a terminal's rows, checking both the logical order of
 * the rows and the storage slots beneath it. Logical index i lives in slot (start index + i)
 * modulo the storage length, so a full ring drops its oldest row by moving the start, not the
 * rows. Rows are named by single letters, which lets a test compare the whole ring as a string
 * such as "BCD". Later tests cover slots that hold a shared mark in place of a row until they are
 * read.
 */
#include <Tervex/Screen/CircularList.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tervex;

namespace {

// The letter is stored as the code of cell 0, where names() reads it back, so one column is
// enough.
BufferLinePtr named(char name)
{
    auto line = std::make_shared<BufferLine>(1);
    line->set(0, CharData(CharData::defaultAttr, name));
    return line;
}

// Reads through operator[], which makes a row for an empty or marked slot, so calling this changes
// such a ring.
std::string names(CircularBufferLineList& ring)
{
    std::string out;
    for (std::int64_t i = 0; i < ring.count(); ++i)
        out += char(ring[i][0].code);
    return out;
}

// Pushing more letters than the capacity is how tests get a moved start: capacity 3 with "ABCDE"
// leaves "CDE" and start 2. No callback is set yet, so these pushes go unreported.
std::unique_ptr<CircularBufferLineList> ringOf(std::int64_t capacity, const std::string& lines)
{
    auto ring = std::make_unique<CircularBufferLineList>(capacity);
    for (char c : lines)
        ring->push(named(c));
    return ring;
}

TEST(ScreenRingTest, NewRingIsEmptyAndFillsSlotsLazily)
{
    CircularBufferLineList ring(3);
    EXPECT_EQ(ring.count(), 0);
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_FALSE(ring.isFull());
    EXPECT_EQ(ring.getArray().size(), 3u);
    std::vector<std::int64_t> made;
    ring.makeEmpty = [&made](std::int64_t slot) {
        made.push_back(slot);
        return std::make_shared<BufferLine>(2);
    };
    // The slot is read while count() is still 0. The second read must return the same object, so
    // the factory runs once, for slot 0.
    BufferLine* first = &ring[0];
    EXPECT_EQ(&ring[0], first);
    EXPECT_EQ(made, (std::vector<std::int64_t>{0}));
}

TEST(ScreenRingTest, PushIntoAFullRingDropsTheOldest)
{
    std::vector<std::string> events;
    CircularBufferLineList ring(3);
    ring.onLineAttached = [&](BufferLine& line) { events.push_back(std::string("attach ") + char(line[0].code)); };
    ring.onLinePushed = [&](bool hasImages, bool dropped) {
        events.push_back(std::string("pushed ") + (hasImages ? "1" : "0") + (dropped ? "1" : "0"));
    };
    for (char c : std::string("ABC"))
        ring.push(named(c));
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(names(ring), "ABC");
    // Even a null attachment makes a row count as having images. The dropped row and the new one
    // both get one here, so the flag alone does not tell which of them was reported.
    ring[0].attach(nullptr);
    auto d = named('D');
    d->attach(nullptr);
    ring.push(d);
    EXPECT_EQ(names(ring), "BCD");
    EXPECT_EQ(ring.getStartIndex(), 1);
    EXPECT_EQ(events.back(), "pushed 11");
    EXPECT_EQ(events[events.size() - 2], "attach D");
    // Four pushes with two events each; the attach event comes before the pushed event.
    EXPECT_EQ(events.size(), 8u);
}

TEST(ScreenRingTest, StartIndexWrapsAtTheStorageLength)
{
    auto ring = ringOf(3, "ABCDE");
    EXPECT_EQ(ring->getStartIndex(), 2);
    ring->push(named('F'));
    // Start 2 advances to (2 + 1) % 3 = 0.
    EXPECT_EQ(ring->getStartIndex(), 0);
    EXPECT_EQ(names(*ring), "DEF");
}

TEST(ScreenRingTest, RecycleReusesTheOldestRowObject)
{
    auto ring = ringOf(3, "ABC");
    BufferLine* oldest = &(*ring)[0];
    oldest->attach(nullptr);
    oldest->setIsWrapped(true);
    oldest->setSemanticMark(SemanticPromptKind::initial, 0, 1);
    // Optional, so that a callback that never ran differs from one that reported false.
    std::optional<bool> told;
    int attached = 0;
    ring->onLineRecycled = [&](bool hadImages) { told = hadImages; };
    ring->onLineAttached = [&](BufferLine&) { ++attached; };
    // The oldest row object returns as the newest row with its cells, wrap flag and semantic marks
    // reset. The image state has to be reported from before the reset, and onLineAttached stays
    // silent because no new object enters the ring.
    EXPECT_EQ(ring->recycle(CharData::defaultAttr), oldest);
    EXPECT_EQ(&(*ring)[2], oldest);
    EXPECT_EQ((*ring)[2][0], CharData::Null);
    EXPECT_FALSE(oldest->isWrapped());
    EXPECT_TRUE(oldest->semanticMarks().empty());
    EXPECT_EQ(told, true);
    EXPECT_EQ(attached, 0);
}

// A region scroll moves only row handles; the region may run across the end of the storage.
TEST(ScreenRingTest, RotateMovesTheRegionsRowsRoundByOne)
{
    // With up set, the region's first row goes to its last place and the others move one towards
    // the start; otherwise the last row goes to the first place. Both bounds are inclusive.
    struct Case {
        const char* pushed; // into a ring of 6: "ABCDEFGH" leaves the start at 2
        std::int64_t first;
        std::int64_t last;
        bool up;
        const char* expected;
    };
    // For "ABCDEFGH" the logical order is CDEFGH, with C in slot 2, F in slot 5 and G in slot 0.
    // Region 2 to 5 is EFGH, in slots 4, 5, 0 and 1; up gives FGHE, down gives HEFG.
    const Case cases[] = {
        {"ABCDEF", 1, 4, true, "ACDEBF"},
        {"ABCDEF", 1, 4, false, "AEBCDF"},
        {"ABCDEF", 0, 5, true, "BCDEFA"},
        {"ABCDEF", 2, 2, true, "ABCDEF"},
        {"ABCDEFGH", 2, 5, true, "CDFGHE"},
        {"ABCDEFGH", 2, 5, false, "CDHEFG"},
        {"ABCDEFGH", 0, 5, true, "DEFGHC"},
        {"ABCDEFGH", 0, 5, false, "HCDEFG"},
        // One row on each side of the end of the storage.
        {"ABCDEFGH", 3, 4, true, "CDEGFH"},
        {"ABCDEFGH", 3, 4, false, "CDEGFH"},
        {"ABCDEFGH", 3, 5, false, "CDEHFG"},
        {"ABCDEFGH", 3, 5, true, "CDEGHF"},
        {"ABCDEFGHIJK", 1, 4, true, "FHIJGK"},
    };
    for (const Case& c : cases) {
        auto ring = ringOf(6, c.pushed);
        std::vector<BufferLine*> before;
        for (std::int64_t i = 0; i < ring->count(); ++i)
            before.push_back(&(*ring)[i]);
        ring->rotate(c.first, c.last, c.up);
        EXPECT_EQ(names(*ring), c.expected) << c.pushed << " " << c.first << "-" << c.last << (c.up ? " up" : " down");
        // The same row objects, none copied or lost.
        std::vector<BufferLine*> after;
        for (std::int64_t i = 0; i < ring->count(); ++i)
            after.push_back(&(*ring)[i]);
        // Order was already checked by name, so sorting leaves only the question whether the set
        // of objects is the same.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after) << c.pushed;
    }
}

TEST(ScreenRingDeathTest, RecycleNeedsAFullRing)
{
    auto ring = ringOf(3, "AB");
    EXPECT_DEATH(ring->recycle(CharData::defaultAttr), "can only recycle when the buffer is full");
}

TEST(ScreenRingTest, SpliceReportsEveryIndexThatReceivedARow)
{
    auto ring = ringOf(5, "ABC");
    std::vector<std::int64_t> changes;
    // Removing B moves C to index 1, then making room for X moves C back to 2, and X is written at
    // 1. That gives 1, 2, 1.
    ring->splice(1, 1, {named('X')}, [&](std::int64_t i) { changes.push_back(i); });
    EXPECT_EQ(names(*ring), "AXC");
    EXPECT_EQ(changes, (std::vector<std::int64_t>{1, 2, 1}));

    auto full = ringOf(3, "ABC");
    changes.clear();
    // Indices are reported as they stand before the overflow is trimmed: C moves to 3 and X goes
    // to 2. Dropping A then shifts them to 2 and 1.
    full->splice(2, 0, {named('X')}, [&](std::int64_t i) { changes.push_back(i); });
    EXPECT_EQ(names(*full), "BXC");
    EXPECT_EQ(full->getStartIndex(), 1);
    EXPECT_EQ(changes, (std::vector<std::int64_t>{3, 2}));
}

TEST(ScreenRingTest, SpliceOverflowingPastTheStartDropsTheOldestRows)
{
    auto ring = ringOf(3, "ABC");
    // The result would be XYABC; only the newest three rows fit, so both inserted rows are dropped
    // again.
    ring->splice(0, 0, {named('X'), named('Y')}, nullptr);
    EXPECT_EQ(ring->count(), 3);
    EXPECT_EQ(names(*ring), "ABC");
    // ABXYZWC is cut to its last three rows, which drops part of the inserted run as well.
    ring->splice(2, 0, {named('X'), named('Y'), named('Z'), named('W')}, nullptr);
    EXPECT_EQ(names(*ring), "ZWC");
}

TEST(ScreenRingTest, TrimAndPop)
{
    auto ring = ringOf(5, "ABC");
    EXPECT_EQ((*ring->pop())[0].code, 'C');
    EXPECT_EQ(names(*ring), "AB");
    // Asking for more than the ring holds trims just the two rows left, so the start stops at 2
    // rather than reaching 5.
    ring->trimStart(5);
    EXPECT_EQ(ring->count(), 0);
    EXPECT_EQ(ring->getStartIndex(), 2);
}

TEST(ScreenRingTest, ShiftElements)
{
    auto ring = ringOf(5, "ABCD");
    // C and D are copied to indices 1 and 2, and index 3 keeps its D because the count does not
    // shrink. The ranges overlap, so C has to be copied before D lands on its place.
    EXPECT_TRUE(ring->shiftElements(2, 2, -1));
    EXPECT_EQ(names(*ring), "ACDD");

    ::testing::internal::CaptureStdout();
    // A target index of 0 is refused just like a negative one. Refusal returns false and prints to
    // standard output, which is why the output is captured.
    EXPECT_FALSE(ring->shiftElements(1, 1, -1));
    EXPECT_FALSE(ring->shiftElements(0, 1, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
        "Assertion at start=1 count=1 offset=-1: start+offset <= 0\n"
        "Assertion at start=0 count=1 offset=0: start+offset <= 0\n");

    auto roomy = ringOf(5, "ABC");
    EXPECT_TRUE(roomy->shiftElements(1, 2, 2));
    EXPECT_EQ(names(*roomy), "ABCBC");
    EXPECT_EQ(roomy->getStartIndex(), 0);

    auto tight = ringOf(4, "ABC");
    // B and C are copied to indices 3 and 4, which makes five rows for a capacity of 4, so A is
    // dropped and the start moves to 1.
    EXPECT_TRUE(tight->shiftElements(1, 2, 2));
    EXPECT_EQ(names(*tight), "BCBC");
    EXPECT_EQ(tight->getStartIndex(), 1);
}

TEST(ScreenRingTest, FactoryGetsTheStorageIndex)
{
    auto ring = ringOf(3, "AB");
    ring->trimStart(1); // startIndex 1
    ring->setCount(2);
    ring->set(1, named('Q'));
    std::vector<std::int64_t> made;
    ring->makeEmpty = [&](std::int64_t slot) {
        made.push_back(slot);
        return named('N');
    };
    auto fresh = ringOf(3, "");
    fresh->trimStart(0);
    EXPECT_EQ(names(*ring), "BQ");
    EXPECT_TRUE(made.empty());
    CircularBufferLineList lazy(3);
    lazy.push(named('A'));
    // Trimming moves the start to 1, so logical index 0 is the empty slot 1. The factory must be
    // given 1, not 0.
    lazy.trimStart(1);
    lazy.setCount(1);
    lazy.makeEmpty = ring->makeEmpty;
    lazy[0];
    EXPECT_EQ(made, (std::vector<std::int64_t>{1}));
}

TEST(ScreenRingTest, RaisingTheCapacityKeepsLogicalOrder)
{
    auto ring = ringOf(3, "ABCD");
    // The rows are laid out again from slot 0, since a start of 1 taken modulo the new length
    // would find them in the wrong order.
    ring->setMaxLength(5);
    EXPECT_EQ(names(*ring), "BCD");
    EXPECT_EQ(ring->getStartIndex(), 0);
    EXPECT_EQ(ring->getArray()[3], nullptr);
    EXPECT_EQ(ring->getArray()[4], nullptr);
    ring->setMaxLength(5);
    EXPECT_EQ(names(*ring), "BCD");
}

BufferLinePtr markFor(char name)
{
    return CircularBufferLineList::filledMark(1, CharData(CharData::defaultAttr, name), BidiPresentationState::defaultState());
}

// A slot holding a filled row's mark holds no row until it is read, wherever the slot moves;
// each read makes a row of its own, wrapped, changed once since it was made.
TEST(ScreenRingTest, FilledRowsAreMadeOnTheirFirstRead)
{
    auto ring = ringOf(5, "AB");
    ring->makeEmpty = [](std::int64_t) { return named(' '); };
    const BufferLinePtr mark = markFor('F');
    const BufferLinePtr again = markFor('F');
    // A mark's stored pointer is null, so comparing pointers could not tell two marks apart.
    // owner_before compares the ownership instead.
    EXPECT_FALSE(mark.owner_before(again) || again.owner_before(mark)) << "one mark for the same row";
    ring->pushFilled(mark);
    ring->pushFilled(mark);
    EXPECT_EQ(ring->getArray()[2], nullptr);
    EXPECT_EQ(ring->getArray()[3], nullptr);
    ring->rotate(0, 3, true);
    EXPECT_EQ(names(*ring), "BFFA");
    // Both slots shared one mark, yet each read has to give a separate row, or writing to one
    // would change the other.
    EXPECT_NE(&(*ring)[1], &(*ring)[2]);
    EXPECT_TRUE((*ring)[1].isWrapped());
    EXPECT_EQ((*ring)[1].generation(), 1u);

    ring->pushFilled(markFor('G'));
    EXPECT_EQ(ring->heldRow(4)->translateToString(), "G") << "a walk over the held rows makes it";
}

// A slot may be the last owner of its mark once later repeats have made marks of their own: the
// row it is made from stays whole while it is copied (the sanitizer build reads freed memory else).
TEST(ScreenRingTest, AFilledRowWhoseSlotAloneHoldsItsMarkIsMadeWhole)
{
    auto ring = ringOf(4, "A");
    ring->makeEmpty = [](std::int64_t) { return named(' '); };
    ring->pushFilled(markFor('H'));
    const BufferLinePtr later = markFor('I');
    ASSERT_EQ(ring->getArray()[1].use_count(), 1) << "the slot holds the only owner";
    const BufferLine* made = ring->heldRow(1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->translateToString(), "H");
    EXPECT_TRUE(made->isWrapped());
}

// A marked slot that a line feed recycles, or a new screen takes over, holds the blank row;
// recycled for a filled row again it holds the mark.
TEST(ScreenRingTest, FilledRowsGiveWayToTheBlankRow)
{
    auto ring = ringOf(3, "A");
    ring->makeEmpty = [](std::int64_t) { return named(' '); };
    const BufferLinePtr mark = markFor('F');
    ring->pushFilled(mark);
    ring->pushFilled(mark);
    const CharData blank(CharData::defaultAttr, 'R');
    // The oldest slot holds the real row A, so that object is returned with the blank cell 'R',
    // not the filled 'F'. The two calls after it meet marks: recycle() makes a blank row, while
    // recycleFilled() returns null and leaves a mark.
    EXPECT_NE(ring->recycleFilled(blank, mark), nullptr) << "a row recycled as a row";
    EXPECT_NE(ring->recycle(blank), nullptr) << "a mark recycled as the blank row";
    EXPECT_EQ(ring->recycleFilled(blank, mark), nullptr);
    EXPECT_EQ(names(*ring), "RRF");

    auto renewed = ringOf(2, "");
    renewed->makeEmpty = ring->makeEmpty;
    renewed->pushFilled(markFor('F'));
    // The blank row comes from makeEmpty, hence the space instead of 'F'.
    renewed->blankFilledRows();
    EXPECT_EQ(names(*renewed), " ");
}

TEST(ScreenRingTest, CircularListOfValues)
{
    CircularList<std::int64_t> list(3);
    list.makeEmpty = [](std::int64_t) { return std::int64_t(0); };
    for (std::int64_t v : {1, 2, 3, 4})
        list.push(v);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[2], 4);
}

TEST(ScreenRingDeathTest, CircularListNeedsAFactoryForEmptySlots)
{
    CircularList<int> list(2);
    // Reading a slot that was never filled ends the process instead of returning a default value.
    EXPECT_DEATH(list[0], "makeEmpty closure must be configured for CircularList when slot is nil");
}

} // namespace
