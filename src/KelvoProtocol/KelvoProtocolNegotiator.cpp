/*
 * Settles the protocol version and the capabilities of a session from both sides of the hello
 * exchange. The client builds its offer with clientHello(), the server picks from it with
 * negotiate() and lists its picks with selections(), and the client checks the server's answer
 * against its own offer with validate(). Both sides read the client's hello through the same
 * helpers, so they agree on what a valid offer is. A broken rule throws
 * KelvoProtocolNegotiationError; no state is kept between calls.
 */
#include <KelvoProtocol/KelvoProtocolNegotiator.h>

#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolVersion.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace kelvo {

namespace {

// Both ends belong to the range.
struct VersionRange {
    std::uint32_t minimum;
    std::uint32_t maximum;
};

using OfferMap = std::map<std::string, VersionRange, std::less<>>;
using SelectedMap = std::map<std::string, std::uint32_t, std::less<>>;

void require(bool condition, const char* message)
{
    if (!condition) {
        throw KelvoProtocolNegotiationError::invalid(message);
    }
}

// Version 0 is never valid: it marks an unset field, and a range with only one end set fails here
// too.
bool validRange(std::uint32_t minimum, std::uint32_t maximum)
{
    return minimum != 0 && maximum >= minimum;
}

VersionRange versionRange(const v1::ClientHello& client)
{
    const std::uint32_t hint = client.protocol_version();
    const std::uint32_t minimum = client.minimum_protocol_version();
    const std::uint32_t maximum = client.maximum_protocol_version();
    // A client that sends no range speaks exactly its hinted version: hint 1 with range 0 to 0
    // gives 1 to 1.
    if (minimum == 0 && maximum == 0) {
        require(hint != 0, "legacy client protocol version is zero");
        return {hint, hint};
    }
    require(validRange(minimum, maximum), "client protocol version range is invalid");
    // A client that sends a range must still put a hint inside it.
    require(hint >= minimum && hint <= maximum, "legacy protocol hint is outside client range");
    return {minimum, maximum};
}

// Length counts bytes, and upper-case letters, hyphens and non-ASCII characters are refused. The
// ranges are spelled out, so the result does not depend on the locale.
void validateName(const std::string& name)
{
    const bool validLength = !name.empty() && name.size() <= static_cast<std::size_t>(KelvoProtocolNegotiator::maximumCapabilityNameBytes);
    const bool validBytes = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    });
    require(validLength && validBytes, "invalid protocol capability name");
}

OfferMap validatedOffers(const google::protobuf::RepeatedPtrField<v1::CapabilityOffer>& offers)
{
    // Tested before the loop, so an oversized list is refused without looking at its entries.
    require(offers.size() <= KelvoProtocolNegotiator::maximumCapabilities, "client offered too many capabilities");
    OfferMap result;
    for (const auto& offer : offers) {
        validateName(offer.name());
        require(validRange(offer.minimum_version(), offer.maximum_version()), "client capability range is invalid");
        // emplace() would silently keep the first of two offers, so a duplicate has to be caught
        // beforehand.
        require(!result.contains(offer.name()), "client capability is duplicated");
        result.emplace(offer.name(), VersionRange{offer.minimum_version(), offer.maximum_version()});
    }
    return result;
}

// Holds the server's own configuration to the same rules as a client's offer, and reports a
// mistake in it with the same exception type.
void validateSupport(const KelvoProtocolSupport& support)
{
    require(validRange(support.minimumVersion, support.maximumVersion), "server protocol support range is invalid");
    require(support.capabilities.size() <= static_cast<std::size_t>(KelvoProtocolNegotiator::maximumCapabilities),
        "server supports too many capabilities");
    std::set<std::string, std::less<>> seen;
    for (const auto& range : support.capabilities) {
        validateName(range.name);
        require(validRange(range.minimumVersion, range.maximumVersion), "server capability range is invalid");
        require(seen.insert(range.name).second, "server capability is duplicated");
    }
}

bool hasSemanticStateV2(const SelectedMap& selected)
{
    auto found = selected.find(KelvoProtocolCapability::semanticState);
    return found != selected.end() && found->second >= 2;
}

// Clipboard writes and history pages only exist on top of the semantic state.
constexpr std::pair<std::string_view, const char*> dependentCapabilities[] = {
    {KelvoProtocolCapability::clipboardWrite, "terminal.clipboard_write requires terminal.semantic_state v2"},
    {KelvoProtocolCapability::historyPaging, "terminal.history_paging requires terminal.semantic_state v2"},
};

// A capability that was not selected passes; a selected one needs semantic state at version 2 or
// higher, so version 1 is not enough.
void validateDependencies(const SelectedMap& selected)
{
    for (const auto& [name, message] : dependentCapabilities) {
        require(!selected.contains(name) || hasSemanticStateV2(selected), message);
    }
}

} // namespace

// Copies the support as it is, without checking it. Its version range must contain
// KelvoProtocolVersion::legacyHello, since versionRange() otherwise rejects this hello on either
// side.
v1::ClientHello KelvoProtocolNegotiator::clientHello(const std::string& username, const KelvoProtocolSupport& support)
{
    v1::ClientHello hello;
    hello.set_protocol_version(KelvoProtocolVersion::legacyHello);
    hello.set_username(username);
    hello.set_minimum_protocol_version(support.minimumVersion);
    hello.set_maximum_protocol_version(support.maximumVersion);
    for (const auto& range : support.capabilities) {
        auto& offer = *hello.add_capabilities();
        offer.set_name(range.name);
        offer.set_minimum_version(range.minimumVersion);
        offer.set_maximum_version(range.maximumVersion);
    }
    return hello;
}

KelvoNegotiatedProtocol KelvoProtocolNegotiator::validate(const v1::ServerHello& server, const v1::ClientHello& client)
{
    // The client's own hello is checked again here, so a faulty offer fails even when the server
    // accepted it.
    const VersionRange clientRange = versionRange(client);
    require(server.protocol_version() >= clientRange.minimum && server.protocol_version() <= clientRange.maximum,
        "server selected protocol version outside client range");
    require(server.capabilities_size() <= maximumCapabilities, "server selected too many capabilities");
    const OfferMap offers = validatedOffers(client.capabilities());

    SelectedMap selected;
    for (const auto& selection : server.capabilities()) {
        validateName(selection.name());
        require(selection.version() != 0, "selected capability version is zero");
        auto offer = offers.find(selection.name());
        if (offer == offers.end()) {
            // The name has passed validateName(), so the text stays short and in plain ASCII.
            throw KelvoProtocolNegotiationError::invalid("server selected unoffered capability " + selection.name());
        }
        require(selection.version() >= offer->second.minimum && selection.version() <= offer->second.maximum,
            "server selected unsupported capability version");
        require(!selected.contains(selection.name()), "server selected duplicate capability");
        selected.emplace(selection.name(), selection.version());
    }
    // Runs after the loop because the server may list a dependent capability before the semantic
    // state it needs.
    validateDependencies(selected);
    return {server.protocol_version(), std::move(selected)};
}

// Picks the highest version both sides share: client 1 to 3 and server 2 to 5 overlap in 2 to 3
// and give 3, while client 1 to 1 and server 2 to 2 give bottom 2 above top 1 and throw.
// Capabilities are matched the same way, but one without a common version is left out and does not
// fail the handshake.
KelvoNegotiatedProtocol KelvoProtocolNegotiator::negotiate(const v1::ClientHello& client,
    const KelvoProtocolSupport& server)
{
    validateSupport(server);
    const VersionRange clientRange = versionRange(client);
    const std::uint32_t bottom = std::max(clientRange.minimum, server.minimumVersion);
    const std::uint32_t top = std::min(clientRange.maximum, server.maximumVersion);
    require(top >= bottom, "client and server protocol ranges do not overlap");
    const OfferMap offers = validatedOffers(client.capabilities());

    SelectedMap selected;
    for (const auto& range : server.capabilities) {
        auto offer = offers.find(range.name);
        if (offer == offers.end()) {
            continue;
        }
        const std::uint32_t commonBottom = std::max(offer->second.minimum, range.minimumVersion);
        const std::uint32_t commonTop = std::min(offer->second.maximum, range.maximumVersion);
        if (commonTop >= commonBottom) {
            selected.emplace(range.name, commonTop);
        }
    }
    // Where the client's check rejects a dependent capability, the server leaves it out.
    for (const auto& dependent : dependentCapabilities) {
        // With semantic state agreed at version 1, clipboard writes and history paging are both
        // dropped. Erasing inside the loop cannot change this test, since the semantic state is
        // not itself in the table.
        if (!hasSemanticStateV2(selected)) {
            selected.erase(std::string(dependent.first));
        }
    }
    return {top, std::move(selected)};
}

// Expects a result of negotiate() or validate() and copies it without further checks; no
// capabilities give an empty list.
std::vector<v1::CapabilitySelection> KelvoProtocolNegotiator::selections(const KelvoNegotiatedProtocol& negotiated)
{
    std::vector<v1::CapabilitySelection> result;
    result.reserve(negotiated.capabilities.size());
    // The map keeps its names in byte order already.
    for (const auto& [name, version] : negotiated.capabilities) {
        auto& selection = result.emplace_back();
        selection.set_name(name);
        selection.set_version(version);
    }
    return result;
}

} // namespace kelvo
