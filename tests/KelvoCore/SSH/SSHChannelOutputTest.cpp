/*
 * Checks how many bytes the output buffer copies as writes pile up, and that it reports itself
 * empty correctly. Owned strings are moved in and views are appended after them, so each case sets
 * what the later writes land behind.
 */
#include <KelvoCore/SSH/SSHChannelOutput.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// What waits for the window is copied only where small writes join; packets queued behind
// others are kept as they came.
TEST(SSHChannelOutputTest, CopiesOnlySmallWritesThatJoinTheLastPiece)
{
    const std::string packet(255 * 1024, 'p');
    const struct {
        const char* name;
        std::vector<std::string> moved;
        std::vector<std::string> copied;
        // Bytes expected to be copied. For "one", "two", "three" the first is kept as it came and
        // the others join it, giving 3 + 5 = 8. Views count in full, even behind a large packet:
        // "a", "b", "c" give 3.
        std::size_t expected;
    } cases[] = {
        {"packets behind packets", {packet, packet, packet}, {}, 0},
        {"a small packet behind a packet", {packet, "tail"}, {}, 0},
        {"small packets behind a small one", {"one", "two", "three"}, {}, 8},
        {"keys behind a packet", {packet}, {"a", "b", "c"}, 3},
        {"a paste larger than a piece", {}, {packet, packet}, 2 * packet.size()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SSHChannelOutput output;
        // Taken by value so that the move empties this copy and leaves the table intact.
        for (std::string bytes : testCase.moved) {
            output.append(std::move(bytes));
        }
        for (const auto& bytes : testCase.copied) {
            output.append(std::string_view(bytes));
        }
        EXPECT_EQ(output.copiedBytes(), testCase.expected);
        EXPECT_FALSE(output.empty());
        output.clear();
        EXPECT_TRUE(output.empty());
    }
}

TEST(SSHChannelOutputTest, EmptyWritesLeaveNothingWaiting)
{
    SSHChannelOutput output;
    output.append(std::string());
    output.append(std::string_view());
    EXPECT_TRUE(output.empty());
}

} // namespace
} // namespace kelvo
