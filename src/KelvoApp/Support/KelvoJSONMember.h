#pragma once

#include <KelvoApp/Support/KelvoDecodingError.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kelvo {

// The value stored under `key`; a KelvoDecodingError names the key when the object lacks it.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        throw KelvoDecodingError(std::string("missing key \"") + key + "\"");
    return *found;
}

} // namespace kelvo
