/*
 * Takes the process-wide main queue from unset to a run loop and back, checking that asking for it
 * throws while none is set.
 */
#include <Tervex/Support/DispatchQueue.h>
#include <Tervex/Support/RunLoop.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tervex {
namespace {

TEST(DispatchQueueTest, MainIsAnErrorUntilInstalledAndThenTheInstalledQueue)
{
    DispatchQueue::setMain(nullptr);
    EXPECT_THROW(DispatchQueue::main(), std::logic_error);
    auto loop = std::make_shared<RunLoop>();
    EXPECT_FALSE(DispatchQueue::isMain(*loop));

    DispatchQueue::setMain(loop);
    EXPECT_EQ(DispatchQueue::main(), loop);
    EXPECT_TRUE(DispatchQueue::isMain(*loop));
    // Cleared so that later tests do not find this loop.
    DispatchQueue::setMain(nullptr);
}

} // namespace
} // namespace tervex
