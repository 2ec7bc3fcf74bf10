#pragma once

#include <KelvoCore/Support/KelvoUUID.h>

namespace kelvo::test {

// A UUID spelled out by a test; a misspelt one fails at once.
inline KelvoUUID uuid(const char* text)
{
    return *KelvoUUID::parse(text);
}

} // namespace kelvo::test
