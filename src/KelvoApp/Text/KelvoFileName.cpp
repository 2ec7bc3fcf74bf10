/*
 * Cuts slash-separated paths into pieces and lower-cases text. The path functions return views
 * into the caller's buffer, which must outlive the result, while lowercased returns a string of
 * its own.
 */
#include <KelvoApp/Text/KelvoFileName.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kelvo::KelvoFileName {

std::string_view lastPathComponent(std::string_view path)
{
    const std::size_t end = path.find_last_not_of('/');
    // Without any character but slashes, "///" collapses to "/" and an empty path stays empty.
    if (end == std::string_view::npos)
        return path.empty() ? path : path.substr(0, 1);
    const std::string_view trimmed = path.substr(0, end + 1);
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string_view deletingLastPathComponent(std::string_view path)
{
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return path.substr(0, std::min<std::size_t>(path.size(), 1));
    const std::size_t slash = path.substr(0, end + 1).rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // Repeated slashes before the last component are dropped too: "a//b" gives "a". If nothing but
    // slashes precede it, as in "//b", the parent is "/".
    const std::size_t parentEnd = path.substr(0, slash).find_last_not_of('/');
    return parentEnd == std::string_view::npos ? path.substr(0, 1) : path.substr(0, parentEnd + 1);
}

std::string_view pathExtension(std::string_view path)
{
    const std::string_view name = lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    // A trailing dot also yields an empty extension, through the return below.
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string lowercased(std::string_view text)
{
    // Pure ASCII needs no ICU conversion.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return lower;
    }
    std::string lower;
    // The root locale keeps the result independent of the user's language, such as Turkish with
    // its dotless i.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

} // namespace kelvo::KelvoFileName
