#pragma once

#include <Tervex/Screen/Position.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tervex {

enum class SemanticPromptKind : std::uint8_t { initial,
    right,
    continuation,
    secondary };

const char* toString(SemanticPromptKind kind);

// What a cell holds, as the shell announced it (OSC 133).
struct SemanticContent {
    enum class Case : std::uint8_t { none,
        prompt,
        input,
        output };

    Case kind = Case::none;
    SemanticPromptKind promptKind = SemanticPromptKind::initial; // meaningful for `prompt` only

    static constexpr SemanticContent none() { return {}; }
    static constexpr SemanticContent prompt(SemanticPromptKind k) { return {Case::prompt, k}; }
    static constexpr SemanticContent input() { return {Case::input, SemanticPromptKind::initial}; }
    static constexpr SemanticContent output() { return {Case::output, SemanticPromptKind::initial}; }

    constexpr bool isPrompt() const { return kind == Case::prompt; }

    friend constexpr bool operator==(const SemanticContent& a, const SemanticContent& b)
    {
        return a.kind == b.kind && (a.kind != Case::prompt || a.promptKind == b.promptKind);
    }

    std::string toString() const;
};

struct SemanticPromptAnchor {
    Position position;
    SemanticPromptKind kind = SemanticPromptKind::initial;

    friend constexpr bool operator==(const SemanticPromptAnchor&, const SemanticPromptAnchor&) = default;
};

// One OSC 133 mark kept on a row.
struct SemanticMark {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    std::int64_t column = 0;
    std::uint64_t group = 0;

    friend constexpr bool operator==(const SemanticMark&, const SemanticMark&) = default;
};

enum class SemanticInputState : std::uint8_t { idle,
    prompt,
    armed,
    submitted };

enum class SemanticPromptCursorClickMode : std::uint8_t { line,
    multiple,
    conservativeVertical,
    smartVertical };

struct SemanticPromptClickMode {
    enum class Case : std::uint8_t { none,
        cursorKeys,
        clickEventsAbsolute,
        clickEventsRelative };

    Case kind = Case::none;
    SemanticPromptCursorClickMode cursorMode = SemanticPromptCursorClickMode::line; // for `cursorKeys`

    static constexpr SemanticPromptClickMode none() { return {}; }
    static constexpr SemanticPromptClickMode cursorKeys(SemanticPromptCursorClickMode m) { return {Case::cursorKeys, m}; }
    static constexpr SemanticPromptClickMode clickEventsAbsolute() { return {Case::clickEventsAbsolute}; }
    static constexpr SemanticPromptClickMode clickEventsRelative() { return {Case::clickEventsRelative}; }

    friend constexpr bool operator==(const SemanticPromptClickMode& a, const SemanticPromptClickMode& b)
    {
        return a.kind == b.kind && (a.kind != Case::cursorKeys || a.cursorMode == b.cursorMode);
    }
};

// Bit set of the modifier keys of a prompt click.
struct SemanticPromptClickModifiers {
    std::uint8_t rawValue = 0;

    static constexpr std::uint8_t shift = 1;
    static constexpr std::uint8_t control = 2;
    static constexpr std::uint8_t option = 4;
    static constexpr std::uint8_t command = 8;

    constexpr SemanticPromptClickModifiers() = default;
    constexpr explicit SemanticPromptClickModifiers(std::uint8_t raw)
        : rawValue(raw)
    {
    }
    constexpr SemanticPromptClickModifiers(std::initializer_list<std::uint8_t> members)
    {
        for (auto m : members)
            rawValue |= m;
    }

    constexpr bool contains(std::uint8_t member) const { return (rawValue & member) == member; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr void insert(std::uint8_t member) { rawValue |= member; }
    constexpr void remove(std::uint8_t member) { rawValue &= std::uint8_t(~member); }
    constexpr SemanticPromptClickModifiers unionWith(SemanticPromptClickModifiers o) const { return SemanticPromptClickModifiers(std::uint8_t(rawValue | o.rawValue)); }
    constexpr SemanticPromptClickModifiers intersection(SemanticPromptClickModifiers o) const { return SemanticPromptClickModifiers(std::uint8_t(rawValue & o.rawValue)); }
    constexpr SemanticPromptClickModifiers symmetricDifference(SemanticPromptClickModifiers o) const { return SemanticPromptClickModifiers(std::uint8_t(rawValue ^ o.rawValue)); }
    constexpr SemanticPromptClickModifiers subtracting(SemanticPromptClickModifiers o) const { return SemanticPromptClickModifiers(std::uint8_t(rawValue & ~o.rawValue)); }
    constexpr bool isSubset(SemanticPromptClickModifiers o) const { return (rawValue & ~o.rawValue) == 0; }
    constexpr bool isSuperset(SemanticPromptClickModifiers o) const { return o.isSubset(*this); }

    friend constexpr bool operator==(SemanticPromptClickModifiers, SemanticPromptClickModifiers) = default;
};

struct SemanticPromptClickBehavior {
    enum class Case : std::uint8_t { disabled,
        enabled,
        requireModifier };

    Case kind = Case::disabled;
    SemanticPromptClickModifiers modifiers; // for `requireModifier`

    static constexpr SemanticPromptClickBehavior disabled() { return {}; }
    static constexpr SemanticPromptClickBehavior enabled() { return {Case::enabled, {}}; }
    static constexpr SemanticPromptClickBehavior requireModifier(SemanticPromptClickModifiers m) { return {Case::requireModifier, m}; }

    friend constexpr bool operator==(const SemanticPromptClickBehavior& a, const SemanticPromptClickBehavior& b)
    {
        return a.kind == b.kind && (a.kind != Case::requireModifier || a.modifiers == b.modifiers);
    }
};

// A mouse press kept by the view until its release.
struct SemanticPromptPointerSnapshot {
    bool selectionWasActive = false;
    bool didDrag = false;
    std::int64_t clickCount = 0;
    bool pressWasSemanticEligible = false;

    friend constexpr bool operator==(const SemanticPromptPointerSnapshot&, const SemanticPromptPointerSnapshot&) = default;
};

} // namespace tervex
