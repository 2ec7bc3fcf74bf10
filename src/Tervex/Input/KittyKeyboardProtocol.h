/*
 * Defines the vocabulary of the kitty keyboard protocol and the state that a program changes
 * through it. Flags and modifiers share one bit set template but are separate types.
 * KeyboardModeState keeps the current flags beside the saved ones: push saves before it replaces,
 * and pop restores the latest first. Numbers from the program are masked to the known flags before
 * they are stored.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tervex {

// A set of bits with the usual set operations; raw values are the protocol's numbers.
template <typename Tag>
struct BitSet64 {
    std::int64_t rawValue = 0;

    constexpr BitSet64() = default;
    // Explicit, so a bare number cannot slip in where a set is expected.
    constexpr explicit BitSet64(std::int64_t raw)
        : rawValue(raw)
    {
    }

    // True only if all of the other's bits are present; the empty set is therefore contained in
    // every set.
    constexpr bool contains(BitSet64 other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool isSubset(BitSet64 other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr BitSet64 unioned(BitSet64 other) const { return BitSet64(rawValue | other.rawValue); }
    constexpr BitSet64 intersection(BitSet64 other) const { return BitSet64(rawValue & other.rawValue); }
    constexpr BitSet64 symmetricDifference(BitSet64 other) const { return BitSet64(rawValue ^ other.rawValue); }
    constexpr void insert(BitSet64 other) { rawValue |= other.rawValue; }
    constexpr void remove(BitSet64 other) { rawValue &= ~other.rawValue; }
    constexpr bool operator==(const BitSet64&) const = default;
    constexpr BitSet64 operator|(BitSet64 other) const { return unioned(other); }
};

// Never defined: the tag only makes flags and modifiers distinct types, so that mixing them up
// does not compile.
struct KittyKeyboardFlagsTag;
using KittyKeyboardFlags = BitSet64<KittyKeyboardFlagsTag>;

namespace KittyKeyboardFlag {
inline constexpr KittyKeyboardFlags disambiguate{1};
inline constexpr KittyKeyboardFlags reportEvents{2};
inline constexpr KittyKeyboardFlags reportAlternates{4};
inline constexpr KittyKeyboardFlags reportAllKeys{8};
inline constexpr KittyKeyboardFlags reportText{16};
// The sum of the flags above, 1 + 2 + 4 + 8 + 16. A new flag must be added here too, or set and
// push would strip it.
inline constexpr std::int64_t knownMask = 31;
} // namespace KittyKeyboardFlag

// The values go onto the wire as they are, so they must not be renumbered.
enum class KittyKeyboardEventType : std::int64_t { press = 1,
    repeatPress = 2,
    release = 3 };

inline std::optional<KittyKeyboardEventType> kittyKeyboardEventType(std::int64_t raw)
{
    // The range test comes before the cast, so no value without a named case gets through: 0 and 4
    // give none.
    if (raw < 1 || raw > 3)
        return std::nullopt;
    return static_cast<KittyKeyboardEventType>(raw);
}

struct KittyKeyboardModifiersTag;
using KittyKeyboardModifiers = BitSet64<KittyKeyboardModifiersTag>;

namespace KittyKeyboardModifier {
inline constexpr KittyKeyboardModifiers shift{1};
inline constexpr KittyKeyboardModifiers alt{2};
inline constexpr KittyKeyboardModifiers ctrl{4};
inline constexpr KittyKeyboardModifiers super{8};
inline constexpr KittyKeyboardModifiers hyper{16};
inline constexpr KittyKeyboardModifiers meta{32};
inline constexpr KittyKeyboardModifiers capsLock{64};
inline constexpr KittyKeyboardModifiers numLock{128};
} // namespace KittyKeyboardModifier

// The flags in force on one screen and the sets saved by push.
struct KeyboardModeState {
    // Bounds the memory that a program can claim by pushing without popping.
    static constexpr std::size_t stackLimit = 16;

    KittyKeyboardFlags flags;
    std::vector<KittyKeyboardFlags> stack;

    // CSI = flags ; mode u
    void set(std::int64_t value, std::int64_t mode)
    {
        KittyKeyboardFlags masked(value & KittyKeyboardFlag::knownMask);
        // Mode 1 replaces, 2 adds and 3 removes: from flags 1, adding 2 gives 3, and removing 1
        // then leaves 2. Other modes change nothing.
        switch (mode) {
        case 1: flags = masked; break;
        case 2: flags.insert(masked); break;
        case 3: flags.remove(masked); break;
        default: break;
        }
    }

    // CSI > flags u
    void push(std::int64_t value)
    {
        // A full stack gives up its oldest entry, so the latest sixteen sets can still be
        // restored.
        if (stack.size() >= stackLimit)
            stack.erase(stack.begin());
        stack.push_back(flags);
        flags = KittyKeyboardFlags(value & KittyKeyboardFlag::knownMask);
    }

    // CSI < count u
    void pop(std::int64_t count)
    {
        // A count below 1 pops one entry. Clamping before the cast also keeps a negative count
        // from becoming a huge one.
        auto n = static_cast<std::size_t>(count < 1 ? 1 : count);
        // Asking for more than was saved resets to no flags; asking for exactly the saved number
        // restores the oldest set.
        if (stack.size() < n) {
            stack.clear();
            flags = {};
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            flags = stack.back();
            stack.pop_back();
        }
    }
};

} // namespace tervex
