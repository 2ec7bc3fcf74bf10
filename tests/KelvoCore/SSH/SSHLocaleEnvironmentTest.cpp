/*
 * Pins down which entries of a null-terminated NAME=value array sshLocaleEnvironment turns into
 * pairs, and how many it returns at most.
 */
#include <KelvoCore/SSH/SSHLocaleEnvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

TEST(SSHLocaleEnvironmentTest, KeepsOnlyWellFormedLocaleVariables)
{
    // The two lengths straddle the limit: the 257-character LC_MESSAGES value is dropped, the
    // 256-character LC_ADDRESS value comes back whole.
    const std::string longValue(257, 'a');
    const std::string longest(256, 'a');
    const std::vector<std::string> variables{
        "LANG=zh_CN.UTF-8",
        "LC_ALL=C.UTF-8",
        "LC_TIME=en_GB.UTF-8",
        "LC_=broken",
        "LC_time=lower",
        "LC_X-Y=dash",
        "LANGUAGE=zh_CN:en",
        "PATH=/usr/bin",
        "LC_CTYPE=a\nLD_PRELOAD=/tmp/x.so",
        "LC_NUMERIC=esc\x1b[2J",
        "LC_PAPER=del\x7f",
        "LC_NAME=",
        "LC_MESSAGES=" + longValue,
        "LC_ADDRESS=" + longest,
        "LC_MEASUREMENT",
    };
    // These pointers borrow from the strings in variables, which must stay unchanged until the
    // last call that reads them.
    std::vector<const char*> environment;
    for (const auto& each : variables) {
        environment.push_back(each.c_str());
    }
    environment.push_back(nullptr);

    // LC_NAME is absent because an empty value drops the variable.
    const SSHEnvironment expected{
        {"LANG", "zh_CN.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"LC_TIME", "en_GB.UTF-8"},
        {"LC_ADDRESS", longest},
    };
    EXPECT_EQ(sshLocaleEnvironment(environment.data()), expected);
    EXPECT_TRUE(sshLocaleEnvironment(nullptr).empty());
}

TEST(SSHLocaleEnvironmentTest, ANeverEndingEnvironmentSendsABoundedNumber)
{
    std::vector<std::string> variables;
    for (int i = 0; i < 10'000; ++i) {
        // Names run from LC_V0 to LC_V9999 without repeats, so merging duplicates cannot explain a
        // result of 32.
        variables.push_back("LC_V" + std::to_string(i) + "=C.UTF-8");
    }
    std::vector<const char*> environment;
    for (const auto& each : variables) {
        environment.push_back(each.c_str());
    }
    environment.push_back(nullptr);
    EXPECT_EQ(sshLocaleEnvironment(environment.data()).size(), 32u);
}

} // namespace
} // namespace kelvo
