/*
 * Feeds byte strings to a UserInputScanner and checks which ones it counts as submitting a command
 * line. The scanner keeps half-read sequences and paste state between calls, so a test that needs
 * a clean start builds a new scanner or calls reset().
 */
#include <Tervex/Terminal/UserInputScanner.h>

#include <gtest/gtest.h>

#include <string>

using namespace tervex;

namespace {

bool scan(UserInputScanner& scanner, const std::string& text)
{
    return scanner.scan({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

} // namespace

TEST(CommandsInputScanner, RecognisesSubmissions)
{
    // Key 13 is Enter. The number after the colon in the modifier field is the event type, so a
    // repeat (1:2) submits and a release (1:3) does not.
    struct Case {
        std::string input;
        bool submits;
    } cases[] = {
        {"\r", true},
        {"ls\n", true},
        {"\x1b[A", false},
        {"\x1bOA", false},
        {"\x1bOM", true},
        {"\x1b[13u", true},
        {"\x1b[13;5u", true},
        {"\x1b[13;1:2u", true},
        {"\x1b[13;1:3u", false},
        {"\x1b[57414u", false},
        {"\x1b[13:127u", true},
        {"\x1b[3~", false},
        {"\x1b[1\r", true},
        {"\x1b\x1bOM", true},
        {"abc", false},
    };
    for (const auto& c : cases) {
        UserInputScanner scanner;
        EXPECT_EQ(scan(scanner, c.input), c.submits) << testing::PrintToString(c.input);
    }
}

TEST(CommandsInputScanner, LineBreaksInsideBracketedPasteDoNotSubmit)
{
    UserInputScanner scanner;
    EXPECT_FALSE(scan(scanner, "\x1b[200~echo 1\necho 2\x1b[201~"));
    EXPECT_FALSE(scanner.inPaste());
    EXPECT_TRUE(scan(scanner, "\r"));
}

TEST(CommandsInputScanner, StateCarriesAcrossSends)
{
    UserInputScanner scanner;
    // The paste opener is split after "20", so only a scanner that remembers the first piece can
    // recognise it.
    EXPECT_FALSE(scan(scanner, "\x1b[20"));
    EXPECT_FALSE(scan(scanner, "0~"));
    EXPECT_TRUE(scanner.inPaste());
    EXPECT_FALSE(scan(scanner, "line\r"));
    scanner.reset();
    EXPECT_FALSE(scanner.inPaste());
    EXPECT_TRUE(scan(scanner, "\r"));

    EXPECT_FALSE(scan(scanner, "\x1bO"));
    EXPECT_TRUE(scan(scanner, "M"));
}

TEST(CommandsInputScanner, OverlongParametersKeepOnlyTheFirst32Bytes)
{
    UserInputScanner scanner;
    // The 32 bytes kept are all zeros, so the trailing 200 is lost and no paste begins.
    EXPECT_FALSE(scan(scanner, "\x1b[" + std::string(37, '0') + "200~"));
    EXPECT_FALSE(scanner.inPaste());
    EXPECT_TRUE(scan(scanner, "\r"));
}
