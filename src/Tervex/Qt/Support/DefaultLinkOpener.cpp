/*
 * Decides which links from terminal output the desktop is asked to open, and opens them. A link
 * with a scheme must match a short list or, for file links, pass as a local item; other text is
 * taken as a path, with a leading ~ expanded, and must be absolute. Both local routes end in
 * localItem, which accepts directories and openable documents.
 */
#include <Tervex/Qt/Support/DefaultLinkOpener.h>

#include <Tervex/Qt/Support/DocumentFile.h>

#include <QDesktopServices>
#include <QDir>
#include <QRegularExpression>

#include <array>
#include <filesystem>

namespace tervex {

namespace {

constexpr std::array openableSchemes = {"http", "https", "mailto", "ssh", "sftp"};

// A folder, or a document the default application shows rather than runs.
std::optional<QUrl> localItem(const QString& path)
{
    std::error_code error;
    if (!std::filesystem::is_directory(path.toStdString(), error) && !isOpenableDocument(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

bool exists(const QString& path)
{
    std::error_code error;
    return std::filesystem::exists(path.toStdString(), error);
}

} // namespace

std::optional<QUrl> defaultLinkURL(const std::string& link)
{
    const QString text = QString::fromStdString(link);
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString scheme = url.scheme().toLower();
        if (scheme == "file")
            return url.isLocalFile() ? localItem(url.toLocalFile()) : std::nullopt;
        for (const char* allowed : openableSchemes)
            if (scheme == allowed)
                return url;
        return std::nullopt;
    }
    QString path = text;
    // ~/a becomes the home path plus /a, while ~other/a is left as it is and refused below as
    // relative.
    if (path == "~" || path.startsWith("~/"))
        path = QDir::homePath() + path.mid(1);
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    // The whole name is tried first, so an existing file really named notes:12 is not cut.
    if (exists(path))
        return localItem(path);
    // For example, /src/a.txt:12:5 loses :12:5 and is looked up as /src/a.txt.
    static const QRegularExpression lineNumbers(":[0-9]+(?::[0-9]+)?$");
    const auto match = lineNumbers.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    const QString cut = path.left(match.capturedStart());
    return exists(cut) ? localItem(cut) : std::nullopt;
}

void openDefaultLink(const std::string& link)
{
    if (auto url = defaultLinkURL(link))
        QDesktopServices::openUrl(*url);
}

} // namespace tervex
