/*
 * Checks the life of pooled GL buffers against a device that only keeps books, so no GL context is
 * needed. A frame runs beginFrame, then makeBuffer for its lists, then commit, which returns a
 * function that hands the frame's buffers back. The tests call that function themselves in place
 * of a fence, and so decide when a frame counts as complete. Buffers are reused within a length
 * class, and surplus ones are deleted only at a later beginFrame.
 */
#include <Tervex/GL/GpuBufferPool.h>
#include <Tervex/GL/GpuRecords.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

using namespace tervex;

namespace {

// Buffers as numbers with their lengths and contents, and which are alive.
class FakeBufferDevice : public GpuBufferDevice {
public:
    // Numbers start at 1 and are never given twice, so two equal ids in a test mean that the pool
    // reused a buffer. Zero stands for failure, as no buffer has that name in GL.
    GLuint create(std::size_t length) override
    {
        if (refuse)
            return 0;
        const GLuint id = ++next;
        lengths[id] = length;
        alive.insert(id);
        return id;
    }
    void fill(GLuint buffer, std::size_t offset, const void* bytes, std::size_t length) override
    {
        ASSERT_LE(offset + length, lengths.at(buffer));
        // The content grows only to the end of what was written, not to the buffer's full length,
        // so its size shows how many bytes arrived. A gap would show up as question marks.
        std::string& content = contents[buffer];
        if (content.size() < offset + length)
            content.resize(offset + length, '?');
        std::memcpy(content.data() + offset, bytes, length);
        ++fills;
    }
    void destroy(GLuint buffer) override { ASSERT_EQ(alive.erase(buffer), 1u) << "deleted twice"; }

    bool refuse = false;
    GLuint next = 0;
    int fills = 0;
    std::map<GLuint, std::size_t> lengths;
    std::map<GLuint, std::string> contents;
    std::set<GLuint> alive;
};

TEST(GpuBufferPool, LengthsFallIntoDoublingClassesFrom4096)
{
    // A length that is exactly a class stays in it, and one byte more moves to the next: 4096
    // gives 4096, 4097 gives 8192.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{
        {1, 4096}, {256, 4096}, {4096, 4096}, {4097, 8192}, {8193, 16384}, {65537, 131072}};
    for (const auto& [length, lengthClass] : cases)
        EXPECT_EQ(GpuBufferPool::alignedLength(length), lengthClass) << length;
}

TEST(GpuBufferPool, ListsGetBuffersOfTheirClassHoldingTheirBytes)
{
    FakeBufferDevice device;
    GpuBufferPool pool(device);
    pool.beginFrame();
    const std::vector<ColorCell> one{ColorCell{{1, 2}, {3, 4}, {1, 0, 0, 1}}};
    const std::vector<TextCell> many(200);
    // 200 x 48 = 9600 bytes is over 8192, so the list takes the class of 16384.
    const auto small = pool.makeBuffer(std::span<const ColorCell>(one));
    const auto large = pool.makeBuffer(std::span<const TextCell>(many));
    ASSERT_TRUE(small && large);
    EXPECT_EQ(device.lengths[small->id], 4096u);
    EXPECT_EQ(device.lengths[large->id], 16384u) << "200 records of 48 bytes";
    EXPECT_EQ(device.contents[small->id].size(), sizeof(ColorCell));
    EXPECT_EQ(std::memcmp(device.contents[small->id].data(), one.data(), sizeof(ColorCell)), 0);
    EXPECT_FALSE(pool.makeBuffer(std::span<const ColorCell>()));
    // No frame has been handed back, so the pool has nothing free and must ask the device, which
    // now returns 0.
    device.refuse = true;
    EXPECT_FALSE(pool.makeBuffer(std::span<const ColorCell>(one))) << "a buffer the device cannot make";
}

// Lists in several parts go into one buffer one after another, each written once where it lies.
TEST(GpuBufferPool, PartsGoIntoOneBufferOneAfterAnother)
{
    FakeBufferDevice device;
    GpuBufferPool pool(device);
    pool.beginFrame();
    const std::vector<TextCell> first(3, TextCell{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {1, 1, 1, 1}});
    const std::vector<TextCell> none;
    const std::vector<TextCell> second(100, TextCell{{9, 9}, {9, 9}, {9, 9}, {9, 9}, {0, 0, 0, 1}});
    const std::vector<std::span<const std::byte>> parts{std::as_bytes(std::span(first)), std::as_bytes(std::span(none)),
        std::as_bytes(std::span(second))};
    // 3 + 100 records of 48 bytes make 4944, just past the first class. The second list begins
    // right at byte 144, which the comparison with the joined list below confirms.
    const auto buffer = pool.makeBuffer(std::span<const std::span<const std::byte>>(parts));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(device.lengths[buffer->id], 8192u) << "103 records of 48 bytes";
    EXPECT_EQ(device.fills, 2) << "an empty part is not written";
    std::vector<TextCell> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    ASSERT_EQ(device.contents[buffer->id].size(), whole.size() * sizeof(TextCell));
    EXPECT_EQ(std::memcmp(device.contents[buffer->id].data(), whole.data(), whole.size() * sizeof(TextCell)), 0);
    // When all the parts are empty there is no buffer, just as for a single empty list.
    const std::vector<std::span<const std::byte>> empty{std::as_bytes(std::span(none))};
    EXPECT_FALSE(pool.makeBuffer(std::span<const std::span<const std::byte>>(empty)));
}

// A frame's buffers come back only when its fence says so: the next frame, begun earlier, makes
// new ones; after the hand-back a steady frame makes none.
TEST(GpuBufferPool, BuffersReturnOnlyAfterTheirFrameCompletes)
{
    FakeBufferDevice device;
    // Shared ownership, because commit takes the pointer to the pool that its hand-back will refer
    // to.
    auto pool = std::make_shared<GpuBufferPool>(device);
    const std::vector<ColorCell> cells(3);
    // Draws one frame of a single buffer and returns the buffer's id with the hand-back still
    // uncalled, so the caller chooses when the frame completes.
    const auto frame = [&] {
        pool->beginFrame();
        const auto buffer = pool->makeBuffer(std::span<const ColorCell>(cells));
        EXPECT_TRUE(buffer);
        return std::pair(buffer ? buffer->id : 0, pool->commit(pool));
    };
    const auto [first, firstDone] = frame();
    const auto [second, secondDone] = frame();
    EXPECT_NE(first, second) << "handed out again while the first frame may still read it";
    ASSERT_TRUE(firstDone && secondDone);
    firstDone();
    secondDone();
    EXPECT_EQ(pool->freeCount(4096), 2u);
    const std::size_t created = pool->createdCount();
    // Each of these frames completes before the next begins and needs one buffer while two lie
    // free, so the device is not asked again.
    for (int i = 0; i < 10; ++i)
        frame().second();
    EXPECT_EQ(pool->createdCount(), created);

    pool->beginFrame();
    EXPECT_FALSE(pool->commit(pool)) << "a frame without pooled buffers adds no hand-back";
}

TEST(GpuBufferPool, AFifthFreeBufferOfAClassIsDeletedAtTheNextFrame)
{
    // Declared before the pool so that it outlives it: the pool deletes its buffers through the
    // device.
    FakeBufferDevice device;
    auto pool = std::make_shared<GpuBufferPool>(device);
    const std::vector<ColorCell> cells(1);
    pool->beginFrame();
    // All five are in use within one frame, so none can be reused and five are created.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pool->makeBuffer(std::span<const ColorCell>(cells)));
    const std::function<void()> done = pool->commit(pool);
    done();
    EXPECT_EQ(pool->freeCount(4096), 4u);
    EXPECT_EQ(device.alive.size(), 5u) << "deleted only on the GL thread, at the next frame";
    pool->beginFrame();
    EXPECT_EQ(device.alive.size(), 4u);

    // A hand-back that outlives its pool does nothing; the pool deleted every buffer it made.
    pool->beginFrame();
    ASSERT_TRUE(pool->makeBuffer(std::span<const ColorCell>(cells)));
    const std::function<void()> late = pool->commit(pool);
    // The uncalled hand-back does not keep the pool alive. Resetting the pointer destroys it and
    // deletes the buffer of the uncompleted frame too, and calling the hand-back afterwards must
    // not reach into it.
    pool.reset();
    late();
    EXPECT_TRUE(device.alive.empty());
}

} // namespace
