#pragma once

#include <Tervex/Screen/SemanticPrompt.h>
#include <Tervex/Terminal/TerminalModes.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervex {

// Readers of operating-system command payloads; each works on the bytes after "Ps;".

using OscBytes = std::span<const std::uint8_t>;

bool isAscii(OscBytes bytes);
std::string_view asText(OscBytes bytes);
std::vector<std::string_view> splitFields(std::string_view text, char separator);
// Digits with an optional leading '+' or '-'; nothing else.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

// OSC 133: the options after the command letter.
struct SemanticPromptOptions {
    SemanticPromptKind kind = SemanticPromptKind::initial;
    std::optional<SemanticPromptClickMode> clickEvents;
    std::optional<SemanticPromptClickMode> cursorKeys;
    bool specialKeys = false;

    SemanticPromptClickMode clickMode() const { return clickEvents ? *clickEvents : cursorKeys ? *cursorKeys
                                                                                               : SemanticPromptClickMode::none(); }
};

// Absent when a known key carries a value outside its table.
std::optional<SemanticPromptOptions> parseSemanticPromptOptions(std::span<const std::string_view> fields);

// OSC 9 ; 4 ; state ; progress
std::optional<ProgressReport> parseProgressReport(OscBytes payload);

// OSC 777 ; notify ; title ; body
struct NotificationRequest {
    std::string title;
    std::string body;
};
std::optional<NotificationRequest> parseNotification(OscBytes payload);

// Requested extent of an inline image along one axis.
struct ImageSizeRequest {
    enum class Case : std::uint8_t { automatic,
        cells,
        pixels,
        percent };

    Case kind = Case::automatic;
    std::int64_t value = 0;

    static constexpr ImageSizeRequest automatic() { return {}; }
    static constexpr ImageSizeRequest cells(std::int64_t n) { return {Case::cells, n}; }
    static constexpr ImageSizeRequest pixels(std::int64_t n) { return {Case::pixels, n}; }
    static constexpr ImageSizeRequest percent(std::int64_t n) { return {Case::percent, n}; }

    friend constexpr bool operator==(const ImageSizeRequest&, const ImageSizeRequest&) = default;
};

ImageSizeRequest parseImageDimension(const std::map<std::string, std::string>& keys, const std::string& key);

// OSC 1337: an inline file, other content to pass on whole, or nothing.
struct InlineContent {
    enum class Case : std::uint8_t { ignored,
        passOn,
        image };

    Case kind = Case::ignored;
    std::vector<std::uint8_t> data;
    ImageSizeRequest width;
    ImageSizeRequest height;
    bool preserveAspectRatio = true;
};
InlineContent parseInlineContent(OscBytes payload);

} // namespace tervex
