#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace conformance {

// Test names from a case's `name`: its letters and digits, words joined by "_".
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name + "_" + std::to_string(info.index);
}

} // namespace conformance
