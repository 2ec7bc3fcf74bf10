/*
 * Turns the raw bytes of operating-system commands into typed requests, without touching the
 * terminal. The readers for progress, notifications and inline content check the encoding of the
 * bytes they use as text, view them as text without copying, and then cut them into fields or
 * key-value pairs. Malformed input comes back as an absent result, an ignored content or an
 * automatic size. The split fields are views into the caller's bytes, whereas the strings and
 * image data in the results are copies that outlive the payload.
 */
#include <Tervex/Terminal/OscPayloads.h>

#include <Tervex/Support/Base64.h>
#include <Tervex/Support/UTF8.h>

#include <algorithm>

namespace tervex {

bool isAscii(OscBytes bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

std::string_view asText(OscBytes bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Gives at least one field, so callers may read the first without a check. Empty fields are kept:
// "a;;b" gives "a", "" and "b", and empty text gives one empty field.
std::vector<std::string_view> splitFields(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Tested after the sign is removed, so a lone "-" is refused. Eighteen digits stay below
    // 10^18, which fits in 64 bits, so the loop cannot overflow; leading zeros count towards the
    // limit.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Fields without '=' and unknown keys are skipped, but one bad value for a known key discards the
// whole set. When a key is repeated, the later field wins.
std::optional<SemanticPromptOptions> parseSemanticPromptOptions(std::span<const std::string_view> fields)
{
    // Built in place: a copy out of a local trips GCC's uninitialized-optional false positive.
    std::optional<SemanticPromptOptions> parsed{std::in_place};
    SemanticPromptOptions& options = *parsed;
    for (auto field : fields) {
        auto equals = field.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = field.substr(0, equals);
        auto value = field.substr(equals + 1);
        if (key == "k") {
            if (value == "i")
                options.kind = SemanticPromptKind::initial;
            else if (value == "r")
                options.kind = SemanticPromptKind::right;
            else if (value == "c")
                options.kind = SemanticPromptKind::continuation;
            else if (value == "s")
                options.kind = SemanticPromptKind::secondary;
            else
                return std::nullopt;
        } else if (key == "cl") {
            using Mode = SemanticPromptCursorClickMode;
            if (value == "line")
                options.cursorKeys = SemanticPromptClickMode::cursorKeys(Mode::line);
            else if (value == "m")
                options.cursorKeys = SemanticPromptClickMode::cursorKeys(Mode::multiple);
            else if (value == "v")
                options.cursorKeys = SemanticPromptClickMode::cursorKeys(Mode::conservativeVertical);
            else if (value == "w")
                options.cursorKeys = SemanticPromptClickMode::cursorKeys(Mode::smartVertical);
            else
                return std::nullopt;
        } else if (key == "click_events") {
            // Undoes an earlier click_events field, so that clickMode() falls back to cursorKeys.
            if (value == "0")
                options.clickEvents.reset();
            else if (value == "1")
                options.clickEvents = SemanticPromptClickMode::clickEventsAbsolute();
            else if (value == "2")
                options.clickEvents = SemanticPromptClickMode::clickEventsRelative();
            else
                return std::nullopt;
        } else if (key == "special_key") {
            if (value == "0")
                options.specialKeys = false;
            else if (value == "1")
                options.specialKeys = true;
            else
                return std::nullopt;
        }
    }
    return parsed;
}

std::optional<ProgressReport> parseProgressReport(OscBytes payload)
{
    if (!isAscii(payload))
        return std::nullopt;
    auto pieces = splitFields(asText(payload), ';');
    if (pieces.size() < 2 || pieces[0] != "4")
        return std::nullopt;
    // Exactly one character is required, which also keeps the [0] below from reading an empty
    // field.
    if (pieces[1].size() != 1)
        return std::nullopt;
    auto state = progressReportState(pieces[1][0] - '0');
    // A character below '0' gives a negative difference ('/' gives -1) and is refused here
    // whatever the state lookup answered.
    if (!state || pieces[1][0] < '0')
        return std::nullopt;
    ProgressReport report{*state, std::nullopt};
    // A missing or empty number means 0 for the set state and stays absent for the others.
    if (pieces.size() == 2 || pieces[2].empty()) {
        if (*state == ProgressReportState::set)
            report.progress = 0;
    } else {
        auto value = parseSignedDecimal(pieces[2]);
        if (!value)
            return std::nullopt;
        // Clamped before narrowing, so 250 becomes 100 and -5 becomes 0 instead of wrapping in the
        // byte.
        report.progress = std::uint8_t(std::clamp<std::int64_t>(*value, 0, 100));
    }
    // Removal carries no progress even when a number was sent, though a malformed number has
    // already rejected the report.
    if (*state == ProgressReportState::remove)
        report.progress.reset();
    return report;
}

std::optional<NotificationRequest> parseNotification(OscBytes payload)
{
    if (!utf8::isValid(payload))
        return std::nullopt;
    auto text = asText(payload);
    auto pieces = splitFields(text, ';');
    if (pieces.size() < 3 || pieces[0] != "notify")
        return std::nullopt;
    // The body is everything after the second separator, taken from the text and not from
    // pieces[2], so its own semicolons survive. For "notify;T;a;b" the start is 6 + 1 + 1 + 1 = 9
    // and the body is "a;b".
    auto bodyStart = pieces[0].size() + 1 + pieces[1].size() + 1;
    return NotificationRequest{std::string(pieces[1]), std::string(text.substr(bodyStart))};
}

// Never fails: a missing key, a malformed number or one outside its unit's range all give the
// automatic size. The suffix alone picks the unit, so "50%" is 50 percent, "50px" is 50 pixels and
// "50" is 50 cells, while "0px" is automatic.
ImageSizeRequest parseImageDimension(const std::map<std::string, std::string>& keys, const std::string& key)
{
    auto found = keys.find(key);
    if (found == keys.end() || found->second == "auto")
        return ImageSizeRequest::automatic();
    std::string_view value = found->second;
    if (value.ends_with('%')) {
        if (auto n = parseSignedDecimal(value.substr(0, value.size() - 1)); n && *n >= 1 && *n <= 100)
            return ImageSizeRequest::percent(*n);
    } else if (value.ends_with("px")) {
        if (auto n = parseSignedDecimal(value.substr(0, value.size() - 2)); n && *n >= 1 && *n <= 4095)
            return ImageSizeRequest::pixels(*n);
    } else if (auto n = parseSignedDecimal(value); n && *n >= 1 && *n <= 199) {
        return ImageSizeRequest::cells(*n);
    }
    return ImageSizeRequest::automatic();
}

namespace {

// Reading stops at the first segment that has no '=' or is not valid UTF-8, and the pairs before
// it are kept: "a=1;b;c=2" gives only a. A repeated key takes its last value.
std::map<std::string, std::string> parseKeyValues(OscBytes list)
{
    std::map<std::string, std::string> keys;
    std::size_t start = 0;
    while (start < list.size()) {
        auto segmentEnd = std::find(list.begin() + start, list.end(), ';') - list.begin();
        auto segment = list.subspan(start, segmentEnd - start);
        auto equals = std::find(segment.begin(), segment.end(), '=') - segment.begin();
        if (equals == std::ptrdiff_t(segment.size()))
            break;
        auto key = segment.first(equals);
        auto value = segment.subspan(equals + 1);
        if (!utf8::isValid(key) || !utf8::isValid(value))
            break;
        keys[std::string(asText(key))] = std::string(asText(value));
        // Without a further ';' the segment ended at list.size(), so this steps past the end and
        // the loop finishes.
        start = segmentEnd + 1;
    }
    return keys;
}

} // namespace

// The content starts out as ignored, so each early return that leaves kind alone drops the
// payload. Only a different leading key, or a File without inline=1, is passed on.
InlineContent parseInlineContent(OscBytes payload)
{
    InlineContent content;
    auto equals = std::find(payload.begin(), payload.end(), '=') - payload.begin();
    if (equals == std::ptrdiff_t(payload.size()) || !utf8::isValid(payload.first(equals)))
        return content;
    if (asText(payload.first(equals)) != "File") {
        content.kind = InlineContent::Case::passOn;
        return content;
    }
    // The first colon ends the options and starts the data. In "File=inline=1:QQ==" the '=' is at
    // 4 and the colon at 13, so the options are the 13 - 4 - 1 = 8 bytes "inline=1".
    auto colon = std::find(payload.begin() + equals + 1, payload.end(), ':') - payload.begin();
    if (colon == std::ptrdiff_t(payload.size()))
        return content;
    auto keys = parseKeyValues(payload.subspan(equals + 1, colon - equals - 1));
    if (auto inlineKey = keys.find("inline"); inlineKey == keys.end() || inlineKey->second != "1") {
        content.kind = InlineContent::Case::passOn;
        return content;
    }
    auto data = base64Decode(payload.subspan(colon + 1));
    if (!data)
        return content;
    // Set only once decoding has succeeded, so an image result always comes with decoded data.
    content.kind = InlineContent::Case::image;
    content.data = std::move(*data);
    content.width = parseImageDimension(keys, "width");
    content.height = parseImageDimension(keys, "height");
    auto aspect = keys.find("preserveAspectRatio");
    // The aspect ratio is kept when the key is absent; when present, any value but "1" turns it
    // off.
    content.preserveAspectRatio = aspect == keys.end() || aspect->second == "1";
    return content;
}

} // namespace tervex
