/*
 * Compares, hashes and converts saved hosts to and from JSON. Equality and hashing share one
 * normalization of text, so that equal profiles also hash alike. Reading goes through small member
 * helpers that check type and range and throw KelvoDecodingError, so a caller gets a complete
 * profile or none.
 */
#include <KelvoApp/Model/KelvoHostProfile.h>

#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Support/KelvoJSONMember.h>

#include <nlohmann/json.hpp>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>

namespace kelvo {

namespace {

// Brings text to Unicode NFC: "e" followed by U+0301 becomes U+00E9. If ICU fails, the text is
// returned unchanged and comparison falls back to exact bytes.
std::string canonical(const std::string& text)
{
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
    if (U_FAILURE(error))
        return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), error);
    if (U_FAILURE(error))
        return text;
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

bool canonicallyEqual(const std::string& a, const std::string& b)
{
    // Identical bytes settle the matter without the cost of normalizing.
    return a == b || canonical(a) == canonical(b);
}

std::string textMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = member(object, key);
    if (!value.is_string())
        throw KelvoDecodingError(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

// Whole numbers are accepted in either notation: 443 and 443.0 both give 443, while 443.5, -1 and
// 70000 throw.
std::uint16_t portMember(const nlohmann::json& object)
{
    const nlohmann::json& value = member(object, "port");
    if (!value.is_number())
        throw KelvoDecodingError("\"port\" is not a number");
    double number = value.get<double>();
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
        throw KelvoDecodingError("\"port\" is out of range");
    if (value.is_number_float() && std::trunc(number) != number)
        throw KelvoDecodingError("\"port\" is not a whole number");
    // Must come before the cast, since converting a double outside the target's range is undefined
    // behaviour.
    if (number < 0 || number > 65535)
        throw KelvoDecodingError("\"port\" is out of range");
    return static_cast<std::uint16_t>(number);
}

} // namespace

KelvoUUID uuidMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = member(object, key);
    if (!value.is_string())
        throw KelvoDecodingError(std::string("\"") + key + "\" is not a string");
    std::optional<KelvoUUID> uuid = KelvoUUID::parse(value.get<std::string>());
    if (!uuid)
        throw KelvoDecodingError(std::string("\"") + key + "\" is not a UUID");
    return *uuid;
}

// A field added here must also be considered in the hash below, which may only use what equality
// compares.
bool operator==(const KelvoHostProfile& a, const KelvoHostProfile& b)
{
    return a.id == b.id && a.port == b.port && a.keyID == b.keyID && a.connectionProtocol == b.connectionProtocol
        && canonicallyEqual(a.name, b.name) && canonicallyEqual(a.host, b.host)
        && canonicallyEqual(a.username, b.username);
}

nlohmann::json KelvoHostProfile::json() const
{
    return nlohmann::json{
        {"id", id.uppercaseText()},
        {"name", name},
        {"host", host},
        {"port", port},
        {"username", username},
        {"keyID", keyID.uppercaseText()},
        {"connectionProtocol", std::string(connectionProtocol.rawValue())},
    };
}

KelvoHostProfile KelvoHostProfile::fromJSON(const nlohmann::json& object)
{
    if (!object.is_object())
        throw KelvoDecodingError("a host is not a JSON object");
    KelvoHostProfile profile;
    profile.id = uuidMember(object, "id");
    profile.name = textMember(object, "name");
    profile.host = textMember(object, "host");
    profile.port = portMember(object);
    profile.username = textMember(object, "username");
    profile.keyID = uuidMember(object, "keyID");
    auto protocol = object.find("connectionProtocol");
    // Absent or null keeps the struct's default. A value of another type, or an unknown name, is
    // an error and does not fall back to it.
    if (protocol != object.end() && !protocol->is_null()) {
        std::optional<KelvoHostProtocol> known = protocol->is_string() ? KelvoHostProtocol::fromRawValue(protocol->get<std::string>()) : std::nullopt;
        if (!known)
            throw KelvoDecodingError("\"connectionProtocol\" is not a known protocol");
        profile.connectionProtocol = *known;
    }
    return profile;
}

} // namespace kelvo

// Texts are hashed in canonical form because equality compares them so; hashing the raw bytes
// would put equal profiles in different buckets of an unordered container.
std::size_t std::hash<kelvo::KelvoHostProfile>::operator()(const kelvo::KelvoHostProfile& profile) const
{
    std::size_t seed = 0;
    // Mixing in the shifted seed makes the order count, so swapping name and host generally
    // changes the result.
    auto feed = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto feedUUID = [&](const kelvo::KelvoUUID& uuid) {
        for (std::uint8_t byte : uuid.bytes())
            feed(byte);
    };
    std::hash<std::string> text;
    feedUUID(profile.id);
    feed(text(kelvo::canonical(profile.name)));
    feed(text(kelvo::canonical(profile.host)));
    feed(profile.port);
    feed(text(kelvo::canonical(profile.username)));
    feedUUID(profile.keyID);
    feed(static_cast<std::size_t>(profile.connectionProtocol));
    return seed;
}
