/*
 * Holds the bidirectional text settings as a small value that can be compared, hashed and reduced
 * to a single presentation mode. The mode is computed from the fields on each call, so it cannot
 * go stale. Equality and the hash both cover all four fields, so a new field has to reach the hash
 * as well.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tervex {

enum class BidiSupportMode : std::uint8_t { implicit,
    explicit_ };
enum class BidiDirection : std::uint8_t { leftToRight,
    rightToLeft };
enum class BidiPresentationMode : std::uint8_t {
    implicitLeftToRight,
    implicitRightToLeft,
    implicitAutoLeftToRight,
    implicitAutoRightToLeft,
    explicitLeftToRight,
    explicitRightToLeft,
};
enum class BidiHostPolicy : std::uint8_t { respectTerminal,
    legacyLeftToRight };

// How one terminal, buffer or row presents bidirectional text; stored whole, four bytes.
struct BidiPresentationState {
    BidiSupportMode supportMode = BidiSupportMode::implicit;
    bool autodetectDirection = true;
    BidiDirection fallbackDirection = BidiDirection::leftToRight;
    bool boxMirroring = false;

    static constexpr BidiPresentationState defaultState() { return {}; }

    constexpr BidiPresentationMode presentationMode() const
    {
        const bool rtl = fallbackDirection == BidiDirection::rightToLeft;
        // Explicit support is tested first, so autodetectDirection has no effect on the mode
        // there, though two states differing only in it still compare unequal.
        if (supportMode == BidiSupportMode::explicit_)
            return rtl ? BidiPresentationMode::explicitRightToLeft : BidiPresentationMode::explicitLeftToRight;
        if (autodetectDirection)
            return rtl ? BidiPresentationMode::implicitAutoRightToLeft : BidiPresentationMode::implicitAutoLeftToRight;
        return rtl ? BidiPresentationMode::implicitRightToLeft : BidiPresentationMode::implicitLeftToRight;
    }

    friend constexpr bool operator==(const BidiPresentationState&, const BidiPresentationState&) = default;
};

static_assert(sizeof(BidiPresentationState) == 4);

} // namespace tervex

template <>
struct std::hash<tervex::BidiPresentationState> {
    std::size_t operator()(const tervex::BidiPresentationState& s) const noexcept
    {
        // Each field gets its own byte, so different states never share a hash; the default state,
        // with only autodetectDirection set, gives 0x10000.
        return (std::size_t(s.supportMode) << 24) | (std::size_t(s.autodetectDirection) << 16)
            | (std::size_t(s.fallbackDirection) << 8) | std::size_t(s.boxMirroring);
    }
};
