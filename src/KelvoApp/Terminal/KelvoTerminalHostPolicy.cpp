/*
 * Filters what a terminal's output may open or copy locally. Both entry points check the size
 * first, then walk the bytes as UTF-8 code points, and only then hand the text to Qt. The walk is
 * shared: link texts also have their character categories tested, while clipboard texts need only
 * be well formed.
 */
#include <KelvoApp/Terminal/KelvoTerminalHostPolicy.h>

#include <QClipboard>
#include <QGuiApplication>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kelvo {

namespace {

constexpr std::size_t maximumLinkBytes = 8192;

// Calls visit with every code point; false when the bytes are no valid UTF-8 or visit refuses one.
template <typename Visit>
bool forEachCodePoint(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU counts in 32 bits; both callers have capped the size before they get here.
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint;
        // Moves offset past the sequence it reads and gives a negative code point for an
        // ill-formed one.
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0 || !visit(codePoint))
            return false;
    }
    return true;
}

bool isValidUtf8(std::string_view text)
{
    return forEachCodePoint(text, [](UChar32) { return true; });
}

bool hasNoControlOrFormatCharacter(std::string_view text)
{
    return forEachCodePoint(text, [](UChar32 codePoint) {
        // Refuses, for example, a line feed (control) and the right-to-left override U+202E
        // (format), which could make a link read differently from where it leads.
        const auto category = u_charType(codePoint);
        return category != U_CONTROL_CHAR && category != U_FORMAT_CHAR;
    });
}

} // namespace

std::optional<QUrl> KelvoTerminalHostPolicy::linkURL(std::string_view text)
{
    if (text.empty() || text.size() > maximumLinkBytes || !hasNoControlOrFormatCharacter(text))
        return std::nullopt;
    // Strict parsing: the tolerant mode would repair a malformed text into some other URL.
    const QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // A mailto URL carries no host, so only the web schemes are asked for one.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.host().isEmpty() ? std::nullopt : std::optional(url);
    if (scheme == QLatin1String("mailto"))
        return url;
    return std::nullopt;
}

void KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection selection,
    const std::optional<std::vector<std::uint8_t>>& contents)
{
    if (selection != KelvoClipboardSelection::clipboard)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Absent contents clear the clipboard; present but empty ones pass the checks below and end as
    // an empty text.
    if (!contents) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
    // Tested before the clear, so a refusal keeps the old clipboard. fromUtf8 would not fail on
    // bad bytes but put replacement characters in their place.
    if (text.size() > maximumClipboardBytes || !isValidUtf8(text))
        return;
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(QString::fromUtf8(text.data(), qsizetype(text.size())), QClipboard::Clipboard);
}

} // namespace kelvo
