// History page requests and history pages: each case is one change to a valid fixture and
// the message of the first rule it breaks.

#include <gtest/gtest.h>

#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>

#include <functional>
#include <string>
#include <vector>

#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

// Feeds history page requests and history pages to the validator and compares its answer with the
// exact message expected, or with nullopt when the message must be accepted. A case holds a
// mutator and that expected answer; the parameterised tests build a fresh valid fixture, run the
// mutator on it and pass the result to rejection(). Cases that break two rules at once pin the
// order of the checks, so reordering the validator changes which message they see. The last test
// stands apart and checks that validation leaves its input as it was.
template <typename Message>
struct Case {
    const char* name;
    std::function<void(Message&)> mutate;
    std::optional<std::string> expected;
};

// googletest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter. Without it a failing case would be shown as a dump of the struct's raw bytes.
template <typename Message>
void PrintTo(const Case<Message>& testCase, std::ostream* out)
{
    *out << testCase.name;
}

// The result becomes the last part of the test name, so a case name must be unique within its list
// and use only ASCII letters, digits and underscores. googletest refuses to register the suite
// otherwise.
template <typename Message>
std::string caseName(const testing::TestParamInfo<Case<Message>>& info)
{
    return info.param.name;
}

using RequestCase = Case<v2::HistoryPageRequest>;
using PageCase = Case<v2::HistoryPage>;

// The row count is tested on both sides of each end: 0 and 513 fail, 1 and 512 pass. A zero cell
// offset is a legal anchor position, while logical line ID zero is not.
const std::vector<RequestCase> requestCases = {
    {"Valid", [](auto&) {}, std::nullopt},
    {"Epoch15Bytes", [](auto& r) { r.set_epoch(std::string(15, 'e')); }, "history request epoch must be 16 bytes"},
    {"Epoch17Bytes", [](auto& r) { r.set_epoch(std::string(17, 'e')); }, "history request epoch must be 16 bytes"},
    {"EpochBeforeAnchor",
        [](auto& r) {
            // Both the epoch and the anchor are broken here. The epoch message is expected, which
            // fixes the epoch check ahead of the anchor check.
            r.clear_epoch();
            r.clear_before();
        },
        "history request epoch must be 16 bytes"},
    {"AnchorMissing", [](auto& r) { r.clear_before(); }, "history request anchor is missing"},
    {"AnchorLineZero", [](auto& r) { *r.mutable_before() = anchor(0, 40); },
        "history request anchor has logical line ID zero"},
    {"AnchorOffsetZero", [](auto& r) { *r.mutable_before() = anchor(1, 0); }, std::nullopt},
    {"MaximumRows0", [](auto& r) { r.set_maximum_rows(0); }, "history request row count is out of range"},
    {"MaximumRows1", [](auto& r) { r.set_maximum_rows(1); }, std::nullopt},
    {"MaximumRows512", [](auto& r) { r.set_maximum_rows(512); }, std::nullopt},
    {"MaximumRows513", [](auto& r) { r.set_maximum_rows(513); }, "history request row count is out of range"},
};

class HistoryRequest : public testing::TestWithParam<RequestCase> { };

TEST_P(HistoryRequest, ReportsFirstBrokenRule)
{
    // Built anew for each case, so a mutation cannot leak into the next one.
    v2::HistoryPageRequest request = validHistoryRequest();
    GetParam().mutate(request);
    EXPECT_EQ(rejection(request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, HistoryRequest, testing::ValuesIn(requestCases), caseName<v2::HistoryPageRequest>);

// Strips a valid page down to what a page without rows may hold. The available range, epoch,
// generation and columns stay, because those rules still apply to it. The cases below put back one
// piece at a time to show that each one is refused.
v2::HistoryPage emptyPage()
{
    v2::HistoryPage page = validHistoryPage();
    page.clear_included_rows();
    page.clear_included_start();
    page.clear_included_end();
    page.clear_styles();
    page.clear_hyperlinks();
    // The continuation flag counts as range data, so leaving it set on a page without rows would
    // get the page rejected.
    page.set_more_before(false);
    return page;
}

// The index must name an existing row: the protobuf accessor does not add missing elements. The
// valid page has rows 0 to 2.
v2::Row& row(v2::HistoryPage& page, int index)
{
    return *page.mutable_included_rows(index);
}

// Cols1 and Cols1000 rebuild the page because wrapped row offsets depend on the column count: at
// one column the second row starts at offset 1, not 80. Cols1001 can set the field alone, since
// the range check answers before rows are examined. EncodedSizeBeforeLists uses a 5 MiB URI, which
// also breaks the URI limit, to show that the whole size is judged first.
const std::vector<PageCase> scalarCases = {
    {"Valid", [](auto&) {}, std::nullopt},
    {"RequestIDZeroBeforeEverything",
        [](auto& p) {
            // Clearing leaves the epoch, generation, columns and anchors unset as well, so many
            // rules are broken at once and only the request ID message may come back.
            p.Clear();
            p.set_reset_required(true);
        },
        "history page request ID is zero"},
    {"RequestIDZero", [](auto& p) { p.set_request_id(0); }, "history page request ID is zero"},
    {"Epoch15Bytes", [](auto& p) { p.set_epoch(std::string(15, 'e')); }, "history page epoch must be 16 bytes"},
    {"Epoch17Bytes", [](auto& p) { p.set_epoch(std::string(17, 'e')); }, "history page epoch must be 16 bytes"},
    {"GenerationZero", [](auto& p) { p.set_generation(0); }, "history page generation is zero"},
    {"Cols0", [](auto& p) { p.set_cols(0); }, "history page columns are out of range"},
    {"Cols1", [](auto& p) { p = validHistoryPage(1); }, std::nullopt},
    {"Cols1000", [](auto& p) { p = validHistoryPage(1000); }, std::nullopt},
    {"Cols1001", [](auto& p) { p.set_cols(1001); }, "history page columns are out of range"},
    {"EncodedSizeAtLimit", [](auto& p) { padToEncodedSize(p, KelvoTerminalStateV2Limits::maxEncodedHistoryPageBytes); },
        std::nullopt},
    {"EncodedSizePastLimit",
        [](auto& p) { padToEncodedSize(p, KelvoTerminalStateV2Limits::maxEncodedHistoryPageBytes + 1); },
        "history page encoded size is too large"},
    {"EncodedSizeBeforeLists", [](auto& p) { p.mutable_hyperlinks(0)->set_uri(std::string(5 << 20, 'u')); },
        "history page encoded size is too large"},
};

// Anchors are ordered by logical line ID first and cell offset second, so (5, 0) comes after (4,
// 9) and that available range is reversed. The order of the cases follows the checks: available
// range, reset page, row count, empty page, included range, boundary rows, continuation flag.
const std::vector<PageCase> rangeCases = {
    {"OldestMissing", [](auto& p) { p.clear_oldest_available(); }, "history oldest available anchor is missing"},
    {"NewestMissing", [](auto& p) { p.clear_newest_available(); }, "history newest available anchor is missing"},
    {"PresenceBeforeLineIDs",
        [](auto& p) {
            *p.mutable_oldest_available() = anchor(0);
            // The oldest anchor already has line ID zero, yet the missing newest anchor is
            // reported. Presence of both anchors is therefore checked before the line ID of
            // either.
            p.clear_newest_available();
        },
        "history newest available anchor is missing"},
    {"OldestLineZero", [](auto& p) { *p.mutable_oldest_available() = anchor(0, 3); },
        "history oldest available anchor has logical line ID zero"},
    {"NewestLineZero", [](auto& p) { *p.mutable_newest_available() = anchor(0); },
        "history newest available anchor has logical line ID zero"},
    {"AvailableRangeReversed",
        [](auto& p) {
            *p.mutable_oldest_available() = anchor(5, 0);
            *p.mutable_newest_available() = anchor(4, 9);
        },
        "history available range is reversed"},
    {"ResetPage", [](auto& p) { p = resetHistoryPage(); }, std::nullopt},
    {"ResetPageOldestEqualsNewest",
        [](auto& p) {
            // An available range whose two ends are the same anchor is legal; only an oldest
            // anchor past the newest is reversed.
            p = resetHistoryPage();
            *p.mutable_newest_available() = anchor(10);
        },
        std::nullopt},
    {"ResetPageStillNeedsRange",
        [](auto& p) {
            // A reset page carries no rows, but it is not excused from the available range rules.
            p = resetHistoryPage();
            *p.mutable_oldest_available() = anchor(51);
        },
        "history available range is reversed"},
    {"ResetPageWithRow",
        [](auto& p) {
            // Starts from the full page and removes the tables, boundaries and continuation flag,
            // so that the remaining row is the only thing that can trigger the message.
            p.set_reset_required(true);
            p.clear_included_start();
            p.clear_included_end();
            p.clear_styles();
            p.clear_hyperlinks();
            p.set_more_before(false);
            // The arguments are a start index and a count: rows 1 and 2 go and row 0 stays.
            p.mutable_included_rows()->DeleteSubrange(1, 2);
        },
        "history reset page contains page data"},
    {"ResetPageWithStyle",
        [](auto& p) {
            p = resetHistoryPage();
            *p.add_styles() = style(1);
        },
        "history reset page contains page data"},
    {"ResetPageWithHyperlink",
        [](auto& p) {
            p = resetHistoryPage();
            *p.add_hyperlinks() = hyperlink(1);
        },
        "history reset page contains page data"},
    {"ResetPageWithIncludedStart",
        [](auto& p) {
            p = resetHistoryPage();
            *p.mutable_included_start() = anchor(20);
        },
        "history reset page contains page data"},
    {"ResetPageWithEmptyIncludedEnd",
        [](auto& p) {
            p = resetHistoryPage();
            // Calling the mutable accessor is enough to make the field present, though its
            // contents are empty. The reset rule looks at presence and answers before the line ID
            // rule could.
            p.mutable_included_end();
        },
        "history reset page contains page data"},
    {"ResetPageWithMoreBefore",
        [](auto& p) {
            p = resetHistoryPage();
            p.set_more_before(true);
        },
        "history reset page contains page data"},
    {"ResetPageWith600Rows",
        [](auto& p) {
            p = resetHistoryPage();
            // 600 rows also exceed the limit of 512, so the message shows that the reset rule
            // comes before the row count.
            addRows(*p.mutable_included_rows(), 600, 20, 80, 5);
        },
        "history reset page contains page data"},
    {"Rows512", [](auto& p) { p = historyPageWithRows(512); }, std::nullopt},
    {"Rows513", [](auto& p) { p = historyPageWithRows(513); }, "history page contains too many rows"},
    {"EmptyPage", [](auto& p) { p = emptyPage(); }, std::nullopt},
    {"EmptyPageWithMoreBefore",
        [](auto& p) {
            p = emptyPage();
            // Nothing but the flag is added to the empty page, so this message comes from the flag
            // itself.
            p.set_more_before(true);
        },
        "empty history page contains range data"},
    {"EmptyPageWithIncludedStart",
        [](auto& p) {
            p = emptyPage();
            *p.mutable_included_start() = anchor(20);
        },
        "empty history page contains range data"},
    {"EmptyPageWithStyle",
        [](auto& p) {
            p = emptyPage();
            *p.add_styles() = style(1);
        },
        "empty history page contains range data"},
    {"IncludedStartMissing", [](auto& p) { p.clear_included_start(); }, "history included start anchor is missing"},
    {"IncludedEndMissing", [](auto& p) { p.clear_included_end(); }, "history included end anchor is missing"},
    {"IncludedStartLineZero", [](auto& p) { *p.mutable_included_start() = anchor(0); },
        "history included start anchor has logical line ID zero"},
    {"IncludedEndLineZero", [](auto& p) { *p.mutable_included_end() = anchor(0); },
        "history included end anchor has logical line ID zero"},
    {"IncludedStartsBeforeAvailable",
        [](auto& p) {
            *p.mutable_included_start() = anchor(9);
            *p.mutable_included_end() = anchor(20);
        },
        "history included range is outside available rows"},
    {"IncludedRangeReversed",
        [](auto& p) {
            *p.mutable_included_start() = anchor(20);
            *p.mutable_included_end() = anchor(15);
        },
        "history included range is outside available rows"},
    {"IncludedEndsAfterAvailable", [](auto& p) { *p.mutable_included_end() = anchor(51); },
        "history included range is outside available rows"},
    {"FirstRowStartDiffers", [](auto& p) { *p.mutable_included_start() = anchor(20, 80); },
        "history page boundary anchors do not match rows"},
    {"LastRowStartDiffers", [](auto& p) { *p.mutable_included_end() = anchor(22, 1); },
        "history page boundary anchors do not match rows"},
    {"FirstRowWithoutStart", [](auto& p) { row(p, 0).clear_start(); },
        "history page boundary anchors do not match rows"},
    {"FirstRowStartWithUnknownField",
        [](auto& p) {
            // The line ID and offset still equal those of the included start; only an unknown
            // field is added to the row's anchor. The rejection shows that the whole messages are
            // compared, not just the two numbers.
            row(p, 0)
                .mutable_start()
                ->GetReflection()
                ->MutableUnknownFields(row(p, 0).mutable_start())
                ->AddVarint(9, 1);
        },
        "history page boundary anchors do not match rows"},
    {"OldestRowIncludedWithoutMoreBefore",
        [](auto& p) {
            *p.mutable_oldest_available() = anchor(20);
            // The oldest available anchor now equals the included start, so no older rows remain
            // and the flag has to be false. The next two cases break this agreement in either
            // direction.
            p.set_more_before(false);
        },
        std::nullopt},
    {"OldestRowIncludedWithMoreBefore", [](auto& p) { *p.mutable_oldest_available() = anchor(20); },
        "history page continuation flag is inconsistent"},
    {"OlderRowsWithoutMoreBefore", [](auto& p) { p.set_more_before(false); },
        "history page continuation flag is inconsistent"},
    {"ContinuationBeforeTables",
        [](auto& p) {
            // A style is broken too, which pins the continuation check ahead of the style table.
            p.set_more_before(false);
            p.mutable_styles(0)->clear_foreground();
        },
        "history page continuation flag is inconsistent"},
};

// In WrapOffsetOverflows the first row starts at 4,294,967,216; adding 80 columns gives
// 4,294,967,296, which is 2^32 and would become 0 in 32 bits. The included start is moved along
// with the row so the boundary check does not answer first. Row versions run from 1 up to the page
// generation, which is 5 here.
const std::vector<PageCase> rowCases = {
    {"WrapToNextRowOfSameLine", [](auto&) {}, std::nullopt},
    {"WrapChangesLine", [](auto& p) { *row(p, 1).mutable_start() = anchor(21, 80); },
        "wrapped rows changed logical line ID"},
    {"WrapToWrongOffset", [](auto& p) { *row(p, 1).mutable_start() = anchor(20, 40); },
        "wrapped row offset is invalid"},
    {"WrapOffsetOverflows",
        [](auto& p) {
            *row(p, 0).mutable_start() = anchor(20, 4'294'967'216u);
            *p.mutable_included_start() = row(p, 0).start();
            *row(p, 1).mutable_start() = anchor(20, 0); // where a 32-bit sum would wrap to
        },
        "wrapped row offset is invalid"},
    {"HardBreakOnSameLine", [](auto& p) { row(p, 0).set_wrapped_to_next(false); },
        "hard break did not advance line ID"},
    {"HardBreakJumpsLines",
        [](auto& p) {
            // After a hard break the line ID must grow, but the next row may start at a nonzero
            // offset such as 5.
            row(p, 0).set_wrapped_to_next(false);
            *row(p, 1).mutable_start() = anchor(21, 5);
        },
        std::nullopt},
    {"LastRowWrapped", [](auto& p) { row(p, 2).set_wrapped_to_next(true); }, std::nullopt},
    {"RowVersionZero", [](auto& p) { row(p, 1).set_row_version(0); }, "row version is outside the state generation"},
    {"RowVersionAtGeneration", [](auto& p) { row(p, 2).set_row_version(5); }, std::nullopt},
    {"RowVersionPastGeneration", [](auto& p) { row(p, 2).set_row_version(6); },
        "row version is outside the state generation"},
    {"LaterRowWithoutStart", [](auto& p) { row(p, 1).clear_start(); }, "next row anchor is missing"},
    {"LinkBeforeOwnCells",
        [](auto& p) {
            // Row 0 has a bad cell and its successor has no anchor. The anchor is reported, so a
            // row's link to the next row is checked before its own cells.
            row(p, 0).mutable_cells(0)->clear_grapheme();
            row(p, 1).clear_start();
        },
        "next row anchor is missing"},
    {"VersionBeforeLink",
        [](auto& p) {
            // Together with the case above this gives the order within a row: version, link to the
            // next row, cells.
            row(p, 0).set_row_version(0);
            row(p, 1).clear_start();
        },
        "row version is outside the state generation"},
    {"EarlierRowCellsBeforeLaterLink",
        [](auto& p) {
            // Rows are finished one after another, so a bad cell in row 0 wins over a bad version
            // in row 2.
            row(p, 0).mutable_cells(0)->clear_grapheme();
            row(p, 2).set_row_version(0);
        },
        "terminal grapheme is empty"},
    {"CellsReferOnlyToPageTables",
        [](auto& p) {
            // Style 1 was in the page's own table until this line. Once it is gone the reference
            // fails, because IDs resolve only against tables in the same message.
            p.clear_styles();
            row(p, 0).mutable_cells(0)->set_style_id(1);
        },
        "cell references unknown style"},
};

class HistoryPage : public testing::TestWithParam<PageCase> { };

TEST_P(HistoryPage, ReportsFirstBrokenRule)
{
    v2::HistoryPage page = validHistoryPage();
    GetParam().mutate(page);
    EXPECT_EQ(rejection(page), GetParam().expected);
}

// The three lists share one test body. The prefix keeps equal case names in different lists apart.
INSTANTIATE_TEST_SUITE_P(Scalars, HistoryPage, testing::ValuesIn(scalarCases), caseName<v2::HistoryPage>);
INSTANTIATE_TEST_SUITE_P(Ranges, HistoryPage, testing::ValuesIn(rangeCases), caseName<v2::HistoryPage>);
INSTANTIATE_TEST_SUITE_P(Rows, HistoryPage, testing::ValuesIn(rowCases), caseName<v2::HistoryPage>);

TEST(HistoryPageValidation, LeavesThePageUnchanged)
{
    v2::HistoryPage page = validHistoryPage();
    page.set_more_before(false);
    // Taken after the change that makes the page invalid, so the comparison below sees only what
    // validation does.
    const std::string before = page.SerializeAsString();
    // Makes sure the page really took the rejecting path; without this the test could pass on an
    // accepted page.
    EXPECT_NE(rejection(page), std::nullopt);
    EXPECT_EQ(page.SerializeAsString(), before);
}

} // namespace
} // namespace kelvo::test
