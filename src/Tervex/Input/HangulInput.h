#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tervex {

// Moving a syllable's final consonant to the front of the next syllable, as Korean typing does
// when a vowel follows: U+AC01 (ㄱ ㅏ ㄱ) and ㅏ become U+AC00 U+AC00.
// Characters are extended grapheme clusters in UTF-8; a function answers none for input that
// does not qualify.
struct HangulInput {
    HangulInput() = delete;

    struct ResyllabificationEdit {
        // Characters in front of the insertion point that the owner removes.
        int charactersToDelete = 0;
        // What the owner inserts in place of the text the input method wanted to insert.
        std::string textToInsert;

        bool operator==(const ResyllabificationEdit&) const = default;
    };

    // Watches an input method delete a syllable and insert text again; when it re-composed the
    // deleted syllable's final consonant into a new syllable, answers the edit that puts the
    // earlier syllable back, less the consonant that moved.
    class ResyllabificationTransaction {
    public:
        class InsertionResult {
        public:
            enum class Kind { replacement,
                noMatch,
                prefixReinserted };

            static InsertionResult replacement(ResyllabificationEdit edit) { return {Kind::replacement, std::move(edit)}; }
            static InsertionResult noMatch() { return {Kind::noMatch, {}}; }
            static InsertionResult prefixReinserted() { return {Kind::prefixReinserted, {}}; }

            Kind kind() const { return kind_; }
            // Meaningful for a replacement only.
            const ResyllabificationEdit& edit() const { return edit_; }

            bool operator==(const InsertionResult& other) const
            {
                return kind_ == other.kind_ && (kind_ != Kind::replacement || edit_ == other.edit_);
            }

        private:
            InsertionResult(Kind kind, ResyllabificationEdit edit)
                : kind_(kind)
                , edit_(std::move(edit))
            {
            }

            Kind kind_;
            ResyllabificationEdit edit_;
        };

        // Arms the transaction when the deleted text ends in a syllable with a final consonant.
        void begin(std::string_view deletedText);
        // Every armed state serves one insertion; only a re-inserted prefix stays armed.
        InsertionResult consumeInsertion(std::string_view text);
        void reset() { state.reset(); }

    private:
        struct AwaitingPrefix {
            std::string prefix;
            std::string base;
        };
        struct AwaitingFollowingSyllable {
            std::optional<std::string> prefix;
            std::string base;
        };
        using State = std::variant<AwaitingPrefix, AwaitingFollowingSyllable>;

        std::optional<State> state;
    };

    // The 27 compatibility consonants that can close a syllable, by final index 1 to 27.
    static const std::unordered_map<std::string, int>& finalIndexByJamo();
    // The 21 compatibility vowels ㅏ to ㅣ, by vowel index 0 to 20.
    static const std::unordered_map<std::string, int>& vowelIndexByJamo();

    static std::optional<std::string> composeSyllable(int leadingIndex, int vowelIndex, int finalIndex = 0);
    // `base` without a final consonant, closed by `finalIndex` (1 to 27).
    static std::optional<std::string> composeSyllable(std::string_view base, int finalIndex);
    static std::optional<ResyllabificationEdit> resyllabificationEditForVowel(std::string_view base,
        std::string_view followingVowel);
    static std::optional<ResyllabificationEdit> resyllabificationEditForSyllable(std::string_view base,
        std::string_view followingSyllable);
    static std::optional<std::string> resyllabifyFinalConsonant(std::string_view base, std::string_view followingVowel);

private:
    struct Components {
        int leadingIndex;
        int vowelIndex;
        int finalIndex;
    };
    struct FinalSplit {
        int remainingFinalIndex;
        int movedLeadingIndex;
    };
    struct Prefix {
        std::string previous;
        int movedLeadingIndex;
    };

    static constexpr char32_t syllableBase = 0xAC00;
    static constexpr char32_t syllableEnd = 0xD7A3;
    static constexpr int vowelCount = 21;
    static constexpr int finalCount = 28;

    static std::optional<Components> syllableComponents(std::string_view character);
    static std::optional<FinalSplit> splitFinalForFollowingVowel(int finalIndex);
    static std::optional<Prefix> resyllabificationPrefix(std::string_view base);
};

} // namespace tervex
