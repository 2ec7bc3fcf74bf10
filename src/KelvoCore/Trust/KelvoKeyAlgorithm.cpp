/*
 * Maps the two algorithms to their names and back; fromRawValue() walks allCases(), so an unknown
 * text such as "ED25519" gives no value instead of a default.
 */
#include <KelvoCore/Trust/KelvoKeyAlgorithm.h>

namespace kelvo {

std::optional<KelvoKeyAlgorithm> KelvoKeyAlgorithm::fromRawValue(std::string_view rawValue)
{
    for (KelvoKeyAlgorithm algorithm : allCases()) {
        if (algorithm.rawValue() == rawValue)
            return algorithm;
    }
    return std::nullopt;
}

std::string_view KelvoKeyAlgorithm::rawValue() const
{
    return value_ == ed25519 ? "ed25519" : "rsa";
}

std::string_view KelvoKeyAlgorithm::displayName() const
{
    return value_ == ed25519 ? "Ed25519" : "RSA 3072";
}

} // namespace kelvo
