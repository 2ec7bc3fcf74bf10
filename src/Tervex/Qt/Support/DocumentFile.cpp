#include <Tervex/Qt/Support/DocumentFile.h>

#include <QMimeDatabase>

#include <array>
#include <filesystem>

namespace tervex {

namespace {

constexpr std::array documentFamilies = {"text/", "image/", "audio/", "video/"};

// Text that desktops may hand to an interpreter or a browser that runs it, rather than to an
// editor. Shell scripts, batch files and the like are no text/ types at all.
constexpr std::array runnableTexts = {"text/x-python", "text/x-python3", "text/html", "text/javascript"};

// Exact names beyond the families: office formats with macros are left out.
constexpr std::array documentTypes = {"application/pdf", "application/rtf", "application/epub+zip",
    "application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
    "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation", "application/vnd.oasis.opendocument.graphics",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation"};

bool isDocumentType(const QMimeType& type)
{
    const QString name = type.name();
    for (const char* runnable : runnableTexts)
        if (name == QLatin1String(runnable))
            return false;
    for (const char* family : documentFamilies)
        if (name.startsWith(QLatin1String(family)))
            return true;
    for (const char* document : documentTypes)
        if (name == QLatin1String(document))
            return true;
    return false;
}

// What the content says must agree with the name: a document type, the container the named
// type is stored in (a .docx is a zip), or nothing recognisable at all. A jar named .pdf, or a
// script named .txt, is refused.
bool contentAgrees(const QMimeType& byName, const QMimeType& byContent)
{
    const QString content = byContent.name();
    return isDocumentType(byContent) || byName.inherits(content) || content == QLatin1String("application/octet-stream")
        || content == QLatin1String("application/x-zerosize");
}

bool isRegularAndNotExecutable(const QString& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path.toStdString(), error);
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) && (status.permissions() & exec) == fs::perms::none;
}

} // namespace

bool isOpenableDocument(const QString& path)
{
    if (!isRegularAndNotExecutable(path))
        return false;
    const QMimeDatabase types;
    const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return isDocumentType(byName) && contentAgrees(byName, types.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

} // namespace tervex
