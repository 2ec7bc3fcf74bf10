// vttest menus scripted through tervex-headless: each screen vttest shows while it waits for a
// key is compared with a reviewed golden dump. A screen the engine does not get right is kept
// in the golden file as a line "!! known failure: " and its reason instead of a screen, and is
// not compared. With KELVO_CONFORMANCE_ACTUAL set to a folder, the dumps are written there.
#include "HeadlessRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace conformance;

namespace {

struct VttestMenu {
    const char* name;
    std::vector<std::string> keys; // one step each, sent when vttest waits for input
};

void PrintTo(const VttestMenu& c, std::ostream* out) { *out << c.name; }

// The screens of one run: what was shown before each step, then the last screen.
std::vector<std::string> screens(const std::string& dump)
{
    std::vector<std::string> result(1);
    for (const auto& line : splitLines(dump)) {
        if (line.rfind("@@ step ", 0) == 0)
            result.emplace_back();
        else
            result.back() += line + "\n";
    }
    return result;
}

class Vttest : public testing::TestWithParam<VttestMenu> { };

TEST_P(Vttest, ShowsTheReviewedScreens)
{
    const auto& menu = GetParam();
    auto folder = temporaryFolder();
    auto keysPath = folder + "/keys";
    std::string keys;
    for (const auto& step : menu.keys)
        keys += step + "\n";
    writeFile(keysPath, keys);
    auto run = runHeadless({"--steps", "--dump", "--", "vttest", "24x80.132"}, keysPath);
    std::remove(keysPath.c_str());
    ::rmdir(folder.c_str());
    if (const char* actual = std::getenv("KELVO_CONFORMANCE_ACTUAL"))
        writeFile(std::string(actual) + "/vttest-" + menu.name + ".txt", run.output);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    auto golden = screens(readFile(std::string(CONFORMANCE_DIR) + "/golden/vttest-" + menu.name + ".txt"));
    auto shown = screens(run.output);
    ASSERT_EQ(shown.size(), golden.size()) << run.output;
    for (std::size_t i = 0; i < golden.size(); ++i) {
        if (golden[i].rfind("!! known failure: ", 0) == 0) {
            std::cout << "vttest " << menu.name << " screen " << i << ": " << golden[i];
            continue;
        }
        EXPECT_EQ(shown[i], golden[i]) << "screen " << i << " (before step " << i + 1 << ")";
    }
}

const VttestMenu menus[] = {
    {"1-cursor-movements", {"1\r", "\r", "\r", "\r", "\r", "\r", "\r", "0\r"}},
    {"2-screen-features",
        {"2\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "0\r"}},
    {"3-character-sets", {"3\r", "8\r", "\r", "9\r", "\r", "10\r", "\r", "11\r", "\r", "\r", "0\r", "0\r"}},
    {"6-terminal-reports",
        {"6\r", "1\r", "\r", "\r", "3\r", "\r", "4\r", "\r", "5\r", "\r", "6\r", "\r", "\r", "7\r", "\r", "\r", "\r",
            "2\r", "\r", "\r", "\r", "0\r", "0\r"}},
    {"8-vt102-insert-delete",
        {"8\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "0\r"}},
};

INSTANTIATE_TEST_SUITE_P(Menus, Vttest, testing::ValuesIn(menus), [](const testing::TestParamInfo<VttestMenu>& param) {
    std::string name = std::string("Menu") + param.param.name;
    std::erase(name, '-');
    return name;
});

} // namespace
