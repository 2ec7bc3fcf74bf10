#include <KelvoCore/Trust/KelvoSSHIdentityKey.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

using namespace kelvo;

namespace {

// While armed, every block this binary frees through operator delete is searched for the seed
// below, raw or in Base64, before it goes back to the heap.
std::atomic<bool> armed{false};
std::atomic<int> unwipedBlocks{0};

constexpr std::uint8_t seedByte = 0xA5;
constexpr std::string_view seedInBase64 = "paWlpaWlpaWl"; // Base64 of a run of seedByte

// Allocates nothing: it runs inside operator delete.
void inspect(void* block)
{
    if (!block || !armed.load(std::memory_order_relaxed))
        return;
    static const std::array<char, 16> raw = [] {
        std::array<char, 16> run;
        run.fill(char(seedByte));
        return run;
    }();
    std::size_t size = ::malloc_usable_size(block);
    if (::memmem(block, size, raw.data(), raw.size()) || ::memmem(block, size, seedInBase64.data(), seedInBase64.size()))
        ++unwipedBlocks;
}

} // namespace

// The deletes below hand blocks to free, so they pair with a new that takes them from malloc.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    inspect(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    inspect(block);
    std::free(block);
}

namespace {

TEST(IdentitySSHKeyTest, KeyTextsLeaveNoKeyMaterialInFreedMemory)
{
    std::vector<std::uint8_t> seed(32, seedByte);
    KelvoIdentity identity(seed);
    armed = true;
    auto key = importIdentityKey(identity);
    armed = false;
    EXPECT_TRUE(key);
    EXPECT_EQ(unwipedBlocks, 0);
}

} // namespace
