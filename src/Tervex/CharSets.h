#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace tervex {

// A 7-bit translation table: the characters printed in place of some ASCII bytes.
class CharSet {
public:
    CharSet() = default;
    CharSet(std::initializer_list<std::pair<char, char32_t>> replacements);

    // The replacement of `byte`, or 0 when it prints unchanged.
    char32_t find(std::uint8_t byte) const { return byte < 0x80 ? map_[byte] : 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool operator==(const CharSet&) const = default;

private:
    std::array<char32_t, 128> map_{};
    std::size_t size_ = 0;
};

struct CharSets {
    // Designation byte to table; the tables live for the whole process.
    static const std::map<std::uint8_t, const CharSet*>& all();
    static const CharSet* defaultCharset;
};

} // namespace tervex
