// Copy-on-write values: copies share one storage until one of them changes.
#include "WireBytes.h"

#include <KelvoProtocol/KelvoSharedMessage.h>

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using kelvo::KelvoSharedAttachResponse;
using kelvo::KelvoSharedHistoryPage;
using kelvo::KelvoSharedScreen;
using kelvo::KelvoSharedState;

// Shows that copies of a shared message use one storage until mutate is called on one of them. A
// holder that shares its storage gets its own before the change, while a sole holder is changed in
// place. Reading goes through get and the arrow operator, and decode and encode convert from and
// to wire bytes. The last test makes and changes copies on four threads at once.
TEST(SharedMessageTest, EmptyValuesShareOneDefaultStorage)
{
    const KelvoSharedState a;
    const KelvoSharedState b;
    EXPECT_TRUE(a.sharesStorageWith(b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.encode(), "");
    EXPECT_FALSE(a->has_primary());

    KelvoSharedState changed;
    changed.mutate().set_title("t");
    EXPECT_EQ(a->title(), "");
    EXPECT_TRUE(a.sharesStorageWith(b));
}

TEST(SharedMessageTest, ChangingACopyLeavesTheOriginal)
{
    // 62 is the tag of field 12 with a length, followed by length 1 and the byte for "a", which is
    // the title.
    auto original = KelvoSharedState::decode(bytesFromHex("62 01 61"));
    auto copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));

    copy.mutate().set_title("b");
    EXPECT_EQ(original->title(), "a");
    EXPECT_EQ(copy->title(), "b");
    EXPECT_FALSE(copy.sharesStorageWith(original));
    EXPECT_FALSE(copy == original);
}

TEST(SharedMessageTest, TheOnlyHolderChangesInPlace)
{
    KelvoSharedScreen screen;
    // The first change moves the screen off the shared default storage. Only after it is the
    // address worth keeping, since the second change must not move it.
    screen.mutate().add_included_rows();
    const auto* storage = &screen.get();
    screen.mutate().add_included_rows();
    EXPECT_EQ(&screen.get(), storage);
    EXPECT_EQ(screen->included_rows_size(), 2);
}

TEST(SharedMessageTest, RowsAppendedThroughOneCopyStayThere)
{
    KelvoSharedHistoryPage page;
    page.mutate().add_included_rows()->set_row_version(1);
    const auto copy = page;
    EXPECT_TRUE(copy == page);

    // Changing a row nested inside the page must separate the storages just as setting a direct
    // field does.
    page.mutate().mutable_included_rows(0)->set_row_version(2);
    EXPECT_EQ(copy->included_rows(0).row_version(), 1u);
    EXPECT_FALSE(copy == page);
}

TEST(SharedMessageTest, EqualityComparesSeparateStoragesByValueUnknownFieldsIncluded)
{
    const auto a = KelvoSharedAttachResponse::decode(bytesFromHex("18 01"));
    const auto b = KelvoSharedAttachResponse::decode(bytesFromHex("18 01"));
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::hash<KelvoSharedAttachResponse>{}(a), std::hash<KelvoSharedAttachResponse>{}(b));
    // The extra 78 01 is field 15 with value 1, which this message does not define; it still makes
    // the values unequal.
    EXPECT_FALSE(a == KelvoSharedAttachResponse::decode(bytesFromHex("18 01 78 01")));
}

TEST(SharedMessageTest, ADecodedAttachResponseStaysAsDecoded)
{
    const auto decoded = KelvoSharedAttachResponse::decode(bytesFromHex("12 01 6C"));
    auto copy = decoded;
    copy.mutate().set_read_only(true);
    EXPECT_FALSE(decoded->read_only());
    EXPECT_EQ(decoded.encode(), bytesFromHex("12 01 6C"));
    // Setting the flag appends 18 01, which is field 3 with value 1, after the untouched field 2.
    EXPECT_EQ(copy.encode(), bytesFromHex("12 01 6C 18 01"));
}

TEST(SharedMessageTest, CopiesChangeIndependentlyOnSeveralThreads)
{
    KelvoSharedState shared;
    shared.mutate().mutable_primary()->add_included_rows();
    std::vector<KelvoSharedState> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&shared, &results, i] {
            // The copy is made inside the thread, so four threads take and release the same
            // storage concurrently.
            KelvoSharedState mine = shared;
            for (std::size_t row = 0; row < 100; ++row) {
                mine.mutate().mutable_primary()->add_included_rows()->set_row_version(i);
            }
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed.
            results[i] = mine;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared->primary().included_rows_size(), 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // One row from the shared value plus 100 added ones; index 100 is the thread's last.
        EXPECT_EQ(results[i]->primary().included_rows_size(), 101);
        EXPECT_EQ(results[i]->primary().included_rows(100).row_version(), i);
    }
}

} // namespace
