#pragma once

#include <KelvoApp/Model/KelvoHostProtocol.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kelvo {

// One saved host. Nothing about the values is enforced here; the host editor checks input.
struct KelvoHostProfile {
    KelvoUUID id = KelvoUUID::random();
    std::string name;
    std::string host;
    std::uint16_t port = 4433;
    std::string username;
    KelvoUUID keyID;
    KelvoHostProtocol connectionProtocol = KelvoHostProtocol::kelvo;

    // Texts compare by canonical equivalence, so a precomposed and a decomposed accent match.
    friend bool operator==(const KelvoHostProfile& a, const KelvoHostProfile& b);

    // An object with all seven keys; ids in upper case.
    nlohmann::json json() const;
    // Throws KelvoDecodingError unless every required key is there with the right type;
    // "connectionProtocol" may be missing or null (kelvo). Other keys are ignored.
    static KelvoHostProfile fromJSON(const nlohmann::json& object);
};

// Reads a UUID member of a JSON object in either letter case; throws KelvoDecodingError.
KelvoUUID uuidMember(const nlohmann::json& object, const char* key);

} // namespace kelvo

template <>
struct std::hash<kelvo::KelvoHostProfile> {
    std::size_t operator()(const kelvo::KelvoHostProfile& profile) const;
};
