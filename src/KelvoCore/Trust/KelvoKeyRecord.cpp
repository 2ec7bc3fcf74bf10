/*
 * Writes a key's metadata record as JSON and reads it back. Reading checks presence and type
 * before taking any value, so bad input gives an empty result; unknown extra keys are ignored.
 */
#include <KelvoCore/Trust/KelvoKeyRecord.h>

#include <nlohmann/json.hpp>

namespace kelvo {

std::string KelvoKeyRecord::json() const
{
    nlohmann::json object{
        {"id", id.uppercaseText()},
        {"name", name},
        {"publicKey", publicKey},
        {"biometricProtected", biometricProtected},
    };
    return object.dump();
}

std::optional<KelvoKeyRecord> KelvoKeyRecord::fromJSON(std::span<const std::uint8_t> data)
{
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and leaves by the next check.
    nlohmann::json object = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    // The returned pointer refers into `object` and is valid only while that lives unchanged.
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto found = object.find(key);
        return found != object.end() && found->is_string() ? &*found : nullptr;
    };
    const nlohmann::json* id = text("id");
    const nlohmann::json* name = text("name");
    const nlohmann::json* publicKey = text("publicKey");
    auto protectedFlag = object.find("biometricProtected");
    if (!id || !name || !publicKey || protectedFlag == object.end() || !protectedFlag->is_boolean())
        return std::nullopt;
    std::optional<KelvoUUID> uuid = KelvoUUID::parse(id->get<std::string>());
    if (!uuid)
        return std::nullopt;
    return KelvoKeyRecord{*uuid, name->get<std::string>(), publicKey->get<std::string>(), protectedFlag->get<bool>()};
}

} // namespace kelvo
