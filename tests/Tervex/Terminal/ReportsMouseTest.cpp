/*
 * Checks the functions behind mouse reports without a terminal. Button, release and modifiers are
 * packed into one number, which then goes with a zero-based position into the body of a report,
 * the part after the introducer. The UTF-8 form uses a number writer of its own, tested apart at
 * the edges of its range.
 */
#include <Tervex/Input/MouseReport.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

} // namespace

TEST(ReportsMouse, ButtonCodes)
{
    EXPECT_EQ(encodeMouseButton(MouseMode::vt200, 0, false, false, false, false), 0);
    EXPECT_EQ(encodeMouseButton(MouseMode::vt200, 2, true, false, false, false), 3);
    EXPECT_EQ(encodeMouseButton(MouseMode::vt200, 2, false, false, false, true), 18);
    // The three modifiers add 4, 8 and 16, so button 1 gives 29; X10 mode below leaves them out.
    EXPECT_EQ(encodeMouseButton(MouseMode::anyEvent, 1, false, true, true, true), 29);
    EXPECT_EQ(encodeMouseButton(MouseMode::vt200, 4, false, false, false, false), 64);
    EXPECT_EQ(encodeMouseButton(MouseMode::vt200, 5, false, false, false, false), 65);
    EXPECT_EQ(encodeMouseButton(MouseMode::vt200, 7, false, false, false, false), 0);
    EXPECT_EQ(encodeMouseButton(MouseMode::x10, 0, false, true, true, true), 0);
}

TEST(ReportsMouse, Encodings)
{
    using E = MouseProtocolEncoding;
    // X10 positions are raised by 33 and capped at 255, so 300 becomes 255. In SGR, 19 is a
    // release, but 35 carries the motion bit and stays a capital M.
    struct Case {
        E encoding;
        int b, x, y, px, py;
        std::string expected;
    } cases[] = {
        {E::x10, 0, 0, 0, 0, 0, bytes({'M', 32, 33, 33})},
        {E::x10, 3, 0, 0, 0, 0, bytes({'M', 35, 33, 33})},
        {E::x10, 0, 300, 0, 0, 0, bytes({'M', 32, 255, 33})},
        {E::sgr, 18, 9, 4, 0, 0, "<18;10;5M"},
        {E::sgr, 19, 9, 4, 0, 0, "<16;10;5m"},
        {E::sgr, 32, 0, 0, 0, 0, "<32;1;1M"},
        {E::sgr, 35, 0, 0, 0, 0, "<35;1;1M"},
        {E::sgr, 64, 0, 0, 0, 0, "<64;1;1M"},
        {E::urxvt, 0, 0, 0, 0, 0, "32;1;1M"},
        {E::sgrPixel, 0, 3, 4, 120, 64, "<0;120;64M"},
        {E::sgrPixel, 3, 3, 4, 120, 64, "<0;120;64m"},
        {E::utf8, 0, 100, 0, 0, 0, bytes({'M', 32, 0xc2, 0x85, 33})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mouseReportBody(c.encoding, c.b, c.x, c.y, c.px, c.py), c.expected) << c.expected;
}

TEST(ReportsMouse, Utf8FormIsAlwaysValid)
{
    // Two bytes begin at 128. The value 2047 is written as a zero byte, and larger ones as the
    // bytes df bf.
    struct Case {
        int value;
        std::string expected;
    } cases[] = {
        {33, "!"},
        {127, bytes({0x7f})},
        {128, bytes({0xc2, 0x80})},
        {2046, bytes({0xdf, 0xbe})},
        {2047, bytes({0})},
        {5000, bytes({0xdf, 0xbf})},
    };
    for (const auto& c : cases) {
        std::string out;
        encodeMouseUtf(out, c.value);
        EXPECT_EQ(out, c.expected) << c.value;
    }
}
