#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> bytes{0};
std::atomic<std::size_t> largest{0};

void noteSize(std::size_t size)
{
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) { }
}

} // namespace

// Replaced for the whole binary so tests can show where no allocation happens; malloc and free
// pair up behind every form, which GCC cannot see across the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
    noteSize(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The standard library's stable sort takes its scratch space through this form; left to the
// runtime (or a sanitizer's own allocator), its memory would reach the free() below unpaired.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
    noteSize(size);
    return std::malloc(size ? size : 1);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

std::size_t tervex::testing::allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

std::size_t tervex::testing::allocatedBytes()
{
    return bytes.load(std::memory_order_relaxed);
}

std::size_t tervex::testing::takeLargestAllocation()
{
    return largest.exchange(0, std::memory_order_relaxed);
}
