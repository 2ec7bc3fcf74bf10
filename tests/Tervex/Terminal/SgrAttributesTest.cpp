/*
 * Checks how the parameter text of a CSI ... m sequence changes an Attribute. The sgr helper
 * splits a text into numbers and separators and runs the general interpreter, applySgr, on them;
 * the first tests compare its result with attributes built by styled or with expected colours. The
 * later tests hold the one-pass reader applySgrText against that same helper, so the general
 * interpreter is the reference and the reader may only agree with it or decline. Unknown codes are
 * reported on standard output, so tests that care about those lines capture it around the call.
 */
#include <Tervex/Terminal/SgrInterpreter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tervex;
using Color = Attribute::Color;

namespace {

// Parameters and separators of a CSI ... m parameter text such as "38:2::1:2:3;1".
Attribute sgr(const std::string& text, Attribute start = CharData::defaultAttr)
{
    // Starting with a single 0 makes an empty text read as "0", and each separator opens a further
    // 0. There is thus one separator fewer than there are parameters: "38:2::1" gives 38, 2, 0, 1
    // and three colons, with the empty field standing as 0.
    std::vector<std::int32_t> pars{0};
    std::vector<std::uint8_t> separators;
    for (char c : text) {
        if (c == ';' || c == ':') {
            separators.push_back(std::uint8_t(c));
            pars.push_back(0);
        } else {
            // Whatever is not a separator is taken as a digit, so callers must pass digits and
            // separators only. The cap is applied after each digit, which keeps the product from
            // overflowing however long the number is: 99999 passes 9999 and ends as 65535.
            pars.back() = std::min(pars.back() * 10 + (c - '0'), 65535);
        }
    }
    Attribute attribute = start;
    applySgr(attribute, pars, separators);
    return attribute;
}

// The style bits and the underline style are separate fields, so an expected underline needs both
// the underline bit and a style to compare equal.
Attribute styled(std::uint8_t bits, UnderlineStyle underline = UnderlineStyle::none)
{
    Attribute a = CharData::defaultAttr;
    a.style = bits;
    a.underlineStyle = underline;
    return a;
}

} // namespace

TEST(SgrAttributes, ResetForms)
{
    Attribute busy = sgr("1;4;31;44;58:5:3");
    EXPECT_EQ(sgr("", busy), CharData::defaultAttr);
    EXPECT_EQ(sgr("0", busy), CharData::defaultAttr);
    // The 0 in the middle drops the bold set just before it as well as all that busy carried, so
    // only the italic after it is left.
    EXPECT_EQ(sgr("1;0;3", busy), styled(CharacterStyle::italic));
}

TEST(SgrAttributes, StyleCodes)
{
    // Each case runs text on start. Two worth knowing: 21 turns on a double underline and leaves
    // bold alone, and in "4:3:5" the sub-parameter after the curly style is read as a code of its
    // own, which adds blink. An underline style out of range, as in "4:9", falls back to single.
    struct Case {
        std::string text;
        Attribute start;
        Attribute expected;
    } cases[] = {
        {"22", styled(CharacterStyle::bold | CharacterStyle::dim), styled(0)},
        {"21", styled(CharacterStyle::bold), styled(CharacterStyle::bold | CharacterStyle::underline, UnderlineStyle::double_)},
        {"4", styled(0), styled(CharacterStyle::underline, UnderlineStyle::single)},
        {"4:0", styled(CharacterStyle::underline, UnderlineStyle::single), styled(0)},
        {"4:3", styled(0), styled(CharacterStyle::underline, UnderlineStyle::curly)},
        {"4:9", styled(0), styled(CharacterStyle::underline, UnderlineStyle::single)},
        {"4:3:5", styled(0), styled(CharacterStyle::underline | CharacterStyle::blink, UnderlineStyle::curly)},
        {"24", styled(CharacterStyle::underline, UnderlineStyle::dashed), styled(0)},
        {"2;3;5;7;8;9", styled(0), styled(CharacterStyle::dim | CharacterStyle::italic | CharacterStyle::blink | CharacterStyle::inverse | CharacterStyle::invisible | CharacterStyle::crossedOut)},
        {"23;25;27;28;29", styled(0xff & ~CharacterStyle::underline), styled(CharacterStyle::bold | CharacterStyle::dim)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sgr(c.text, c.start), c.expected) << c.text;
}

TEST(SgrAttributes, Colours)
{
    // Palette numbers and channels above 255 are clamped, so 300 becomes 255. In the colon form
    // the field count decides where the channels begin: "38:2:1:2:3" has them right after the 2,
    // while "38:2:9:1:2:3" and "38:2::1:2:3" have one more field, which is skipped.
    struct Case {
        std::string text;
        Color fg;
        Color bg;
    } cases[] = {
        {"31;42", Color::ansi256(1), Color::ansi256(2)},
        {"90;107", Color::ansi256(8), Color::ansi256(15)},
        {"38;5;300", Color::ansi256(255), CharData::defaultAttr.bg},
        {"38;2;300;0;0", Color::trueColor(255, 0, 0), CharData::defaultAttr.bg},
        {"38:2:1:2:3", Color::trueColor(1, 2, 3), CharData::defaultAttr.bg},
        {"38:2:9:1:2:3", Color::trueColor(1, 2, 3), CharData::defaultAttr.bg},
        {"38:2::1:2:3", Color::trueColor(1, 2, 3), CharData::defaultAttr.bg},
        {"48:5:17", CharData::defaultAttr.fg, Color::ansi256(17)},
        {"38;2;1;2;3;48;5;4", Color::trueColor(1, 2, 3), Color::ansi256(4)},
        {"31;39;41;49", CharData::defaultAttr.fg, CharData::defaultAttr.bg},
    };
    for (const auto& c : cases) {
        auto a = sgr(c.text);
        EXPECT_EQ(a.fg, c.fg) << c.text;
        EXPECT_EQ(a.bg, c.bg) << c.text;
    }
}

TEST(SgrAttributes, ColonChainsAndShortForms)
{
    // A colour introduced with colons owns its whole colon chain, so the 7 is dropped with it and
    // only the 1 after the semicolon counts as a code.
    auto a = sgr("38:5:1:7;1");
    EXPECT_EQ(a.fg, Color::ansi256(1));
    EXPECT_EQ(a.style, CharacterStyle(CharacterStyle::bold));

    // Introduced with semicolons, the colour takes just its index 1. The 7 behind the colon is
    // then a code of its own and turns on inverse.
    a = sgr("38;5;1:7");
    EXPECT_EQ(a.fg, Color::ansi256(1));
    EXPECT_EQ(a.style, CharacterStyle(CharacterStyle::inverse));

    ::testing::internal::CaptureStdout();
    // A colour cut off before its kind or its index changes nothing and is not reported either.
    EXPECT_EQ(sgr("38"), CharData::defaultAttr);
    EXPECT_EQ(sgr("38;5"), CharData::defaultAttr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The missing channels leave 10 and 20 to be read as codes of their own.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sgr("38;2;10;20"), CharData::defaultAttr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
        "Unknown SGR attribute: 10 [38, 2, 10, 20]\nUnknown SGR attribute: 20 [38, 2, 10, 20]\n");
}

TEST(SgrAttributes, UnderlineColour)
{
    auto a = sgr("58:5:196");
    // An assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(a.underlineColor.has_value());
    EXPECT_EQ(*a.underlineColor, Color::ansi256(196));
    EXPECT_FALSE(sgr("59", a).underlineColor.has_value());
    EXPECT_FALSE(sgr("0", a).underlineColor.has_value());
    EXPECT_EQ(*sgr("58:2::10:20:30").underlineColor, Color::trueColor(10, 20, 30));
}

TEST(SgrAttributes, UnknownCodesAreReportedAndSkipped)
{
    ::testing::internal::CaptureStdout();
    // The known code before the unknown one still takes effect, and the report lists the whole
    // parameter text it came from.
    auto a = sgr("1;6");
    auto b = sgr("53");
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(a, styled(CharacterStyle::bold));
    EXPECT_EQ(b, CharData::defaultAttr);
    EXPECT_EQ(out, "Unknown SGR attribute: 6 [1, 6]\nUnknown SGR attribute: 53 [53]\n");
}

namespace {

// Joins the copies with semicolons: "1" three times gives "1;1;1", three parameters.
std::string repeated(const std::string& code, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += (i ? ";" : "") + code;
    return text;
}

// The one-pass reading of a parameter text as it arrived: the general interpreter's result where
// it reads the text, the attribute as it was where it declines, and never a line of its own.
void expectTextAgrees(const std::string& text, const Attribute& start, bool read)
{
    Attribute fast = start;
    ::testing::internal::CaptureStdout();
    // The 24 is the most parameters the reader accepts: the cases below have 24 of them read and
    // 25 declined.
    bool answered = applySgrText(fast, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 24);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << text;
    EXPECT_EQ(answered, read) << text;
    if (answered)
        EXPECT_EQ(fast, sgr(text, start)) << text;
    else
        EXPECT_EQ(fast, start) << text;
    // Read in place, as the parser hands it over: the final byte and more input after the text,
    // digits among it, which must not be taken for the text's own.
    const std::string input = text + "m1234567";
    // A fresh copy of start, so that the second reading cannot lean on what the first one left.
    // The span still ends at the text, and the extra pointer marks the end of the whole input.
    Attribute inPlace = start;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    EXPECT_EQ(applySgrText(inPlace, std::span(bytes, text.size()), 24, bytes + input.size()), read) << text;
    EXPECT_EQ(inPlace, fast) << text;
}

} // namespace

TEST(SgrAttributes, ParameterTextReadsThePlainFormsAndDeclinesTheRest)
{
    // Running each text on a plain and on a busy attribute shows both a reset that clears too
    // little and a declined text that had already changed something. On the plain one alone, "0"
    // would pass even if it did nothing.
    const Attribute busy = sgr("1;4;31;44;58:5:3");
    struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {"", true},
        {"0", true},
        {"00", true},
        {"1", true},
        {"22", true},
        {"30", true},
        {"37", true},
        {"39", true},
        {"49", true},
        {"90", true},
        {"97", true},
        {"100;107", true},
        {"1;0;3", true},
        {"2;3;4;5;7;8;9;21;23;24;25;27;28;29", true},
        {"38;5;196", true},
        {"48;5;17", true},
        {"38;5;300", true},
        {"38;2;1;2;3", true},
        {"48;2;300;0;65535", true},
        {"58;5;9", true},
        {"58;2;1;2;3", true},
        {"59", true},
        {"38;5;1;48;2;4;5;6;1", true},
        // One colour alone, in every shape near the one read at once.
        {"48;5;255", true},
        {"38;5;00000001", true},
        {"48;2;0;0;0", true},
        {"38;2;999999;1;1", true},
        {"38;2;;;", true},
        {"38;5;;1", true},
        {"38;5;1;", true},
        {"38;2;1;2;3;", true},
        {"38;2;1;2;3;4", true},
        {"48;2;1;2", false},
        {"18;5;1", false},
        {"38;3;1", true},
        {"1;", true},
        {";1", true},
        {";;", true},
        {"38", true},
        {"38;5", true},
        {"38;5;", true},
        {"38;2", true},
        {"38;7;1", true},
        {repeated("1", 24), true},
        // Left to the general interpreter: a cut colour read as codes, unknown codes (reported),
        // sub-parameters, other bytes, and more parameters than a sequence may carry.
        {"38;2;10;20", false},
        {"48;2;10", false},
        {"6", false},
        {"53", false},
        {"1;6", false},
        {"99999", false},
        {"4:3", false},
        {"38:2::1:2:3", false},
        {"38;5;1:7", false},
        {"?1", false},
        {"1 ", false},
        {repeated("1", 25), false},
        {"38;5;1;" + repeated("0", 23), false},
    };
    for (const auto& c : cases)
        for (const Attribute& start : {CharData::defaultAttr, busy})
            expectTextAgrees(c.text, start, c.read);
}

TEST(SgrAttributes, ParameterTextAgreesOnRandomLists)
{
    const std::vector<std::string> codes = {"0", "1", "2", "4", "7", "22", "24", "31", "39", "44", "49", "59", "93",
        "104", "38;5;", "48;5;", "58;5;", "38;2;", "48;2;", "38", "48", "5", "6", "255", "256", "65535", ""};
    // A fixed seed gives the same 2000 lists on each run, so a failure can be repeated. The shift
    // drops the low bits, the lowest of which merely alternates. The first draw gives 4032085, and
    // modulo 12 that is 1, so the first list has two pieces.
    std::uint32_t state = 11;
    auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const Attribute busy = sgr("3;9;38;2;1;2;3;48;5;4;58;5;5");
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Pieces that end in a semicolon get another one when joined: "38;5;" and "31" make
        // "38;5;;31", an empty index followed by a code. Twelve pieces of three fields reach 36
        // parameters, so lists beyond the limit can come up too.
        for (std::uint32_t n = 1 + next(12); n > 0; --n)
            text += (text.empty() ? "" : ";") + codes[next(std::uint32_t(codes.size()))];
        Attribute fast = busy;
        bool read = applySgrText(fast, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 24);
        ::testing::internal::CaptureStdout();
        Attribute general = sgr(text, busy);
        ::testing::internal::GetCapturedStdout();
        // Either answer is accepted here, but each has its own result: the general one if the text
        // was read, the untouched start if it was declined.
        EXPECT_EQ(fast, read ? general : busy) << text;
    }
}
