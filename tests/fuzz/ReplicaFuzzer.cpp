// Applies states, history pages and display moves to a terminal replica. States and pages
// are valid ones placed by the input, then perturbed by merging input bytes into them.
// After every step the rendered state holds the held state's rows, its viewport and cursor
// row among them, in anchor order within the available history; a refused state, and a
// page the validator refuses, change nothing.
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include "FuzzSupport.h"
#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"

namespace {

using namespace kelvo;
using fuzz::require;
namespace v2 = terminal::v2;

// Orders anchors by line first and by cell offset within a line: (5, 80) comes before (6, 0), and
// (5, 0) before (5, 80). Equal anchors are not before each other, so the row check below also
// rejects duplicates.
bool before(const v2::Anchor& a, const v2::Anchor& b)
{
    return a.logical_line_id() < b.logical_line_id()
        || (a.logical_line_id() == b.logical_line_id() && a.cell_offset() < b.cell_offset());
}

// Everything a caller can see of the replica.
std::string observed(const KelvoTerminalReplica& replica)
{
    // Builds one string from the held state, the rendering and the pending history request, so
    // that comparing two strings shows whether a refused step changed something.
    std::string seen = replica.state() ? encodeMessage(**replica.state()) : "none";
    try {
        if (const auto rendered = replica.renderState()) {
            seen += encodeMessage(*rendered->state) + std::to_string(rendered->displayViewportStart);
        }
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        // A rendering error becomes part of the string, so a replica that cannot render can still
        // be compared before and after a step.
        seen += error.what();
    }
    if (const auto request = replica.historyRequest()) {
        seen += encodeMessage(request->before) + std::to_string(request->maximumRows);
    }
    return seen;
}

void checkRendered(const KelvoTerminalReplica& replica)
{
    if (!replica.state()) {
        require(!replica.renderState(), "nothing renders without a state");
        return;
    }
    const v2::State& held = **replica.state();
    const auto rendered = replica.renderState();
    // A validation error from rendering is not caught here, unlike in observed, so it ends the run
    // as a failure.
    require(rendered.has_value(), "a held state always renders");
    const v2::Screen& primary = rendered->state->primary();
    const auto& rows = primary.included_rows();
    const auto& heldRows = held.primary().included_rows();
    require(rows.size() >= heldRows.size(), "the window holds the held state's rows");
    // Extra rows stand in front of the held ones. With 30 rows in the window and 24 held, the
    // offset is 6: window row 6 must equal held row 0, and a held viewport start of 0 must become
    // 6.
    const int offset = rows.size() - heldRows.size();
    for (int i = 0; i < heldRows.size(); ++i) {
        require(rows[offset + i] == heldRows[i], "the window ends with the held state's rows");
    }
    require(primary.viewport_start() == offset + held.primary().viewport_start(), "the viewport is re-indexed");
    // The sum is widened to 64 bits because merged input can make these fields large enough to
    // overflow a narrower one.
    require(std::int64_t{primary.viewport_start()} + held.rows() <= rows.size(), "the viewport is whole");
    require(std::int64_t{primary.viewport_start()} + primary.cursor().y() < rows.size(), "the cursor row is there");
    for (int i = 1; i < rows.size(); ++i) {
        require(before(rows[i - 1].start(), rows[i].start()), "rows are in anchor order");
    }
    require(!before(rows[0].start(), primary.oldest_available()), "the window starts within available history");
    require(primary.included_start() == rows[0].start() && primary.included_end() == rows[rows.size() - 1].start(),
        "the included range names the window");
    // The last row at which a full screen still fits: 30 rows with a screen of 24 gives 6. A
    // window shorter than the screen gives 0 instead of a negative bound.
    const std::int64_t bottom = std::max<std::int64_t>(0, rows.size() - std::int64_t{held.rows()});
    require(rendered->displayViewportStart >= 0 && rendered->displayViewportStart <= bottom,
        "the display starts within the window");
}

// Input bytes merged over a message: fields replaced, rows and cells added.
template <class Message>
void perturb(Message& message, fuzz::FuzzInput& input, std::uint8_t how)
{
    // Looks only at the two lowest bits, which leaves the callers' flags from 0x10 upwards
    // independent: 0x14 perturbs, 0x15 does not. The merge result is ignored, so unparsable bytes
    // do not end the script.
    if (how % 4 == 0) {
        message.MergeFromString(std::string(input.piece()));
    }
}

// Carries the generation, request identifier and epoch from step to step, so that a later message
// can be newer than, older than or foreign to earlier ones. The input must stay the first member,
// because the entry point initialises the struct by position.
struct Script {
    fuzz::FuzzInput input;
    std::uint64_t generation = 2;
    std::uint64_t requestID = 1;
    std::string epoch = test::epoch();

    void applyState(KelvoTerminalReplica& replica)
    {
        const std::uint8_t how = input.byte();
        const std::uint64_t first = 10 + input.u16();
        // Braced initialisers run from left to right, so the input bytes are used up in the order
        // written. Capping the distance at first - 1 keeps the oldest line at 1 or above: first 10
        // and a byte of 200 give 10 - 9 = 1.
        const test::Lines lines{.first = first,
            .history = input.byte() % 24,
            .afterViewport = input.byte() % 4,
            .oldest = first - std::min<std::uint64_t>(first - 1, input.byte()),
            .newest = how & 0x10 ? first + 40 + input.byte() : 0};
        // Flag 0x20 steps back a generation, from 5 to 4, but not below 2; otherwise it moves on
        // to 6. The new value is kept even if the replica refuses the state.
        generation = how & 0x20 ? std::max<std::uint64_t>(2, generation - 1) : generation + 1;
        // The changed epoch stays in the script, so later states and pages use it as well.
        if (how & 0x40) {
            epoch[0] = static_cast<char>(epoch[0] + 1);
        }
        v2::State state = test::stateOf(lines, generation, how & 0x80 ? 40 : 80);
        state.set_epoch(epoch);
        // Comes after the epoch is set, so merged bytes can replace that too.
        perturb(state, input, how);
        const std::string was = observed(replica);
        try {
            test::apply(replica, std::move(state));
        } catch (const KelvoTerminalStateV2ValidationError&) {
            require(observed(replica) == was, "a refused state changes nothing");
        }
    }

    void applyPage(KelvoTerminalReplica& replica)
    {
        const std::uint8_t how = input.byte();
        std::uint64_t first = 10 + input.u16();
        int count = input.byte() % 40;
        // Without a pending request, or without flag 0x10, the page keeps the arbitrary position
        // and length read above.
        if (const auto request = replica.historyRequest(); request && how & 0x10) {
            // The page the replica asked for, ending right before its oldest row.
            count = static_cast<int>(std::min<std::uint64_t>(
                {request->maximumRows, static_cast<std::uint64_t>(count), request->before.logical_line_id() - 1}));
            first = request->before.logical_line_id() - static_cast<std::uint64_t>(count);
        }
        const std::uint64_t oldest = first - std::min<std::uint64_t>(first - 1, input.byte());
        const std::uint64_t newest = how & 0x20 ? first + count + input.u16() : 1'000'000;
        // Flag 0x40 repeats the last identifier, so the replica also meets a page under a number
        // it may have seen.
        requestID = how & 0x40 ? requestID : requestID + 1;
        v2::HistoryPage page = test::pageOf(requestID, first, count, oldest, newest);
        // The foreign epoch keeps its length, and only this page gets it; the script's own stays
        // as it was.
        page.set_epoch(how & 0x80 ? epoch.substr(1) + "x" : epoch);
        perturb(page, input, how);
        // The validator's verdict is taken separately and before the page is moved into the
        // replica, to be held against what the replica does.
        bool valid = true;
        try {
            KelvoTerminalStateV2Validator::validate(page);
        } catch (const KelvoTerminalStateV2ValidationError&) {
            valid = false;
        }
        const std::string was = observed(replica);
        try {
            test::apply(replica, std::move(page));
            require(valid, "an invalid page is refused");
        } catch (const KelvoTerminalStateV2ValidationError&) {
            // The replica may refuse a valid page for reasons of its own, and then nothing is
            // asked about its contents. Only a page the validator refused must leave it unchanged.
            require(valid || observed(replica) == was, "a page the validator refuses changes nothing");
        }
    }

    void run()
    {
        KelvoTerminalReplica replica;
        while (!input.empty()) {
            switch (input.byte() % 3) {
            case 0: applyState(replica); break;
            case 1: applyPage(replica); break;
            default: {
                // The shift by 16 makes the range run from -16 to 65519, so rows above the window
                // and far below it are requested too.
                const std::int64_t row = static_cast<std::int64_t>(input.u16()) - 16;
                replica.updateDisplayViewport(row, input.byte() % 2);
                break;
            }
            }
            checkRendered(replica);
        }
    }
};

} // namespace

// Each input gets a new script and replica, so a failure can be reproduced from that input alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script{fuzz::FuzzInput(data, size)}.run();
    return 0;
}
