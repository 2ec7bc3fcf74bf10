// Every fuzz target run over its seed corpus (tests/fuzz/corpus/<target>) in the normal
// build. A target stops the process when an invariant breaks, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Expands the list in FuzzTargets.inc twice, first into C declarations of the entry points and
// then into table rows, so both always agree. Each row becomes one test case, and its name selects
// the corpus folder.
#define KELVO_FUZZ_TARGET(name, entry) extern "C" int entry(const std::uint8_t* data, std::size_t size);
#include "FuzzTargets.inc"
#undef KELVO_FUZZ_TARGET

namespace {

struct FuzzTarget {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

#define KELVO_FUZZ_TARGET(name, entry) FuzzTarget{name, entry},
const FuzzTarget targets[] = {
#include "FuzzTargets.inc"
};
#undef KELVO_FUZZ_TARGET

std::filesystem::path corpusFolder(const std::string& target)
{
    // Without the variable the path is relative, so the test must start in the source root; a
    // missing folder makes directory_iterator throw.
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests" / "fuzz" / "corpus" / target;
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> { };

TEST_P(FuzzReplay, SeedsRunWithoutFaults)
{
    const FuzzTarget& target = GetParam();
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusFolder(target.name))) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(target.entry(data.data(), data.size()), 0);
        ++seeds;
    }
    // Without this check an empty folder would pass with nothing replayed.
    EXPECT_GE(seeds, 3u) << "a corpus of a few seeds for " << target.name;
    // The empty input reaches every target too.
    EXPECT_EQ(target.entry(nullptr, 0), 0);
}

std::string targetName(const ::testing::TestParamInfo<FuzzTarget>& info)
{
    std::string name = info.param.name;
    // GoogleTest allows no hyphens in parameter names, and names must stay unique once they are
    // removed.
    std::erase(name, '-');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(targets), targetName);

} // namespace
