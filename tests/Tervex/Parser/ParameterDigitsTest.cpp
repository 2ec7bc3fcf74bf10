#include <Tervex/Parser/ParameterDigits.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervex {
namespace {

using namespace std::string_literals;

// The rule the parser applies to each digit byte, one at a time.
ParameterDigits byDigit(const std::uint8_t* at, const std::uint8_t* readable, std::int32_t maximum)
{
    std::int32_t value = 0;
    while (at < readable && *at >= '0' && *at <= '9') {
        value = std::min(value * 10 + (*at - '0'), maximum);
        ++at;
    }
    return {value, at};
}

// Every text read with every bound from its start to past its end: the word-at-a-time reading
// must find the same value and the same end as the digit-by-digit one, and read nothing at or
// past the bound (digits there would change the value).
void expectSameReading(const std::string& text)
{
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    for (std::size_t from = 0; from <= bytes.size(); ++from)
        for (std::size_t bound = from; bound <= bytes.size(); ++bound) {
            const std::uint8_t* at = bytes.data() + from;
            const std::uint8_t* readable = bytes.data() + bound;
            const ParameterDigits expected = byDigit(at, readable, 65535);
            const ParameterDigits read = readParameterDigits(at, readable, 65535);
            EXPECT_EQ(read.value, expected.value) << text << " from " << from << " to " << bound;
            EXPECT_EQ(read.end - bytes.data(), expected.end - bytes.data()) << text << " from " << from << " to " << bound;
        }
}

TEST(ParameterDigits, ReadsLikeTheDigitRule)
{
    const std::string texts[] = {"", "0", "7", "12;34H", "255m", "999;", "1000;", "0000000001H", "65535;", "65536m",
        "99999999999H", "123456789", "8;5;196m", "/9:0", "09;", "5\xff" "7", "3\x00" "4"s, "38;2;255;128;0m0123456789"};
    for (const auto& text : texts)
        expectSameReading(text);
}

TEST(ParameterDigits, AgreesOnRandomBytes)
{
    // Digits mostly, with the bytes either side of them and the separators among them.
    const std::string alphabet = "0123456789012345678901234567890123456789;:/Hm\x00\xff "s;
    std::uint32_t state = 7;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = 0; n < 14; ++n) {
            state = state * 1664525u + 1013904223u;
            text += alphabet[(state >> 8) % alphabet.size()];
        }
        expectSameReading(text);
    }
}

} // namespace
} // namespace tervex
