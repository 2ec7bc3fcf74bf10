/*
 * Converts test data between raw byte strings and readable hex; hexFromBytes writes uppercase
 * pairs parted by single blanks, which bytesFromHex reads back to the same bytes.
 */
#pragma once

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

// Bytes written as hexadecimal pairs, blanks ignored: "0A 02 72 31".
inline std::string bytesFromHex(std::string_view hex)
{
    std::string bytes;
    std::string pair;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        // Blanks are dropped before digits are paired, so "0 A" still gives the one byte 0x0A.
        pair.push_back(c);
        if (pair.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
            pair.clear();
        }
    }
    if (!pair.empty()) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

inline std::string hexFromBytes(std::string_view bytes)
{
    std::string hex;
    for (unsigned char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, hex.empty() ? "%02X" : " %02X", c);
        hex += digits;
    }
    return hex;
}
