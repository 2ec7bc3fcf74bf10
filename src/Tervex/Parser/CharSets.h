#pragma once

#include <Tervex/Screen/Buffer.h>

#include <cstdint>
#include <map>

namespace tervex {

// The national and DEC sets a terminal can designate into G0 to G3, by designation byte.
// Characters that are not keys of a table print unchanged.
struct CharSets {
    static const std::map<std::uint8_t, const CharsetTranslation*>& all();
    static const CharsetTranslation* defaultCharset;
};

} // namespace tervex
