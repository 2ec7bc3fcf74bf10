/*
 * Sorts file names into text and not text, and shortens remote paths for display. Fixed lists
 * answer first, and Qt's MIME database is asked only about an extension that none of them holds.
 * Lookups use lower-cased names, so a list entry has to be in lower case to match. The tables are
 * built on first use and stay unchanged after that.
 */
#include <KelvoApp/Text/KelvoRemoteTextFile.h>

#include <KelvoApp/Text/KelvoFileName.h>
#include <KelvoCore/Support/KelvoUnicode.h>
#include <Tervex/Support/UTF8.h>

#include <QMimeDatabase>
#include <QMimeType>

#include <unordered_set>

namespace kelvo {

namespace {

using NameSet = std::unordered_set<std::string_view>;

const NameSet& textFileNames()
{
    static const NameSet names{".env", ".gitattributes", ".gitconfig", ".gitignore", ".npmrc", ".prettierrc",
        ".swiftformat", ".swiftlint.yml", "brewfile", "dockerfile", "gemfile", "justfile",
        "makefile", "podfile", "procfile", "requirements.txt"};
    return names;
}

const NameSet& textExtensions()
{
    static const NameSet extensions{"bash", "c", "cc", "cfg", "conf", "cpp", "css", "csv", "fish", "go",
        "h", "hpp", "html", "ini", "java", "js", "json", "json5", "jsonl", "jsx",
        "kt", "kts", "log", "lua", "m", "md", "mm", "nix", "plist", "proto",
        "py", "rb", "rs", "scss", "sh", "sql", "svelte", "swift", "toml", "ts",
        "tsx", "txt", "vue", "xml", "yaml", "yml", "zsh"};
    return extensions;
}

const NameSet& binaryExtensions()
{
    static const NameSet extensions{"7z", "a", "app", "avi", "bin", "bmp", "bz2", "class", "dmg", "doc",
        "docx", "dylib", "eot", "exe", "flac", "gif", "gz", "heic", "ico", "jar",
        "jpeg", "jpg", "m4a", "m4v", "mov", "mp3", "mp4", "o", "otf", "pdf",
        "png", "ppt", "pptx", "rar", "so", "tar", "tiff", "ttf", "wav", "webm",
        "webp", "woff", "woff2", "xls", "xlsx", "xz", "zip"};
    return extensions;
}

// The freedesktop database stands in for the platform's type registry: a family is the
// media-type prefix or the generic icon the database gives its types, PDF goes by name.
bool isPreviewFamily(const QMimeType& type)
{
    const QString name = type.name();
    const QString icon = type.genericIconName();
    return name.startsWith(u"image/") || name.startsWith(u"video/") || name.startsWith(u"audio/")
        || name == u"application/pdf" || icon == u"image-x-generic" || icon == u"video-x-generic"
        || icon == u"audio-x-generic" || icon == u"package-x-generic";
}

bool systemTypeIsText(const std::string& extension)
{
    static const QMimeDatabase database;
    // MatchExtension goes by the name alone, so the made-up "file." name needs no file on disk.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
    // An extension the database doesn't know yields its default type and opens as text.
    if (!type.isValid() || type.isDefault())
        return true;
    if (isPreviewFamily(type))
        return false;
    // A type may match none of the families itself yet derive from one, as office formats built on
    // ZIP can.
    for (const QString& ancestor : type.allAncestors()) {
        if (isPreviewFamily(database.mimeTypeForName(ancestor)))
            return false;
    }
    return true;
}

} // namespace

bool KelvoRemoteTextFile::shouldOpenAsText(std::string_view name)
{
    // A listed whole name wins before its extension is looked at.
    if (textFileNames().contains(KelvoFileName::lowercased(name)))
        return true;
    const std::string extension = KelvoFileName::lowercased(KelvoFileName::pathExtension(name));
    if (binaryExtensions().contains(extension))
        return false;
    // The lists come before the database, which may file the same extension elsewhere: "ts" is
    // text here, though it is also in use for MPEG video.
    if (textExtensions().contains(extension) || extension.empty())
        return true;
    return systemTypeIsText(extension);
}

std::string KelvoRemoteTextFile::displayName(std::string_view path)
{
    // "/etc/hosts" gives "hosts", a path without a slash is taken whole, and one that ends in a
    // slash gives an empty name.
    const std::size_t slash = path.rfind('/');
    return tervex::utf8::replacingInvalid(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace kelvo
