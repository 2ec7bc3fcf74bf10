/*
 * Stores one host's text files as pairs of a content file and a JSON record, and reads them back
 * into documents. Both names come from one digest of the remote path, so a path alone leads to its
 * pair. A lookup takes the record first, checks the version, then loads and decodes the content
 * and stamps the content file's modification time. The trim later deletes by that stamp, so it is
 * the only memory of use.
 */
#include <KelvoApp/Text/KelvoRemoteTextDiskLevel.h>

#include <KelvoApp/Files/KelvoLocalPlacement.h>
#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoCore/Support/KelvoFileDigest.h>
#include <KelvoCore/Support/KelvoXDGPaths.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace kelvo {

namespace {

std::system_error systemError(int error, const std::string& what, const std::filesystem::path& path)
{
    return std::system_error(error, std::generic_category(), what + " " + path.string());
}

std::string hexText(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The loop reads unsigned bytes, so that values from 0x80 up can't become negative indexes;
    // 0xAF gives "a" from its high half and "f" from its low half.
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

struct DiskMetadata {
    std::string version;
    std::string encodingName;
};

std::optional<DiskMetadata> parseMetadata(const std::string& text)
{
    // With a null callback and exceptions off, malformed text yields a discarded value, which is
    // not an object and so ends in the check below.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto version = object.find("version");
    const auto encodingName = object.find("encodingName");
    if (version == object.end() || encodingName == object.end() || !version->is_string()
        || !encodingName->is_string())
        return std::nullopt;
    const auto versionBytes = tervex::base64Decode(version->get_ref<const std::string&>());
    if (!versionBytes)
        return std::nullopt;
    return DiskMetadata{std::string(versionBytes->begin(), versionBytes->end()),
        encodingName->get<std::string>()};
}

// Turns any system error into absence, so an unreadable file counts the same as a missing one;
// other exceptions still pass.
std::optional<std::string> readIfPresent(const std::filesystem::path& file)
{
    try {
        return KelvoRemoteTextDiskLevel::readContent(file);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void writeAll(int descriptor, std::string_view bytes, const std::filesystem::path& file)
{
    // One write may take fewer bytes than offered, so the loop drops what went out and offers the
    // rest. An interrupted call is repeated with the same bytes.
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw systemError(errno, "无法写入缓存文件", file);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::filesystem::path hostFolder(const KelvoUUID& hostID)
{
    return xdgCacheHome() / "Kelvo" / "RemoteTextV2" / hostID.lowercaseText();
}

} // namespace

std::filesystem::path KelvoRemoteTextDiskLevel::cacheDirectory(const KelvoUUID& hostID)
{
    // Missing folders are made even for a lookup through cacheURLs; the trim goes to hostFolder
    // directly to avoid that.
    const auto directory = hostFolder(hostID);
    createPrivateFolders(directory, "无法创建缓存目录");
    return directory;
}

KelvoRemoteTextDiskLevel::Locations KelvoRemoteTextDiskLevel::cacheURLs(std::string_view path) const
{
    const auto directory = cacheDirectory(hostID_);
    const std::string baseName = hexText(KelvoFileDigest::sha256(path));
    return {directory / (baseName + ".cache"), directory / (baseName + ".json")};
}

std::optional<KelvoRemoteTextDocument>
KelvoRemoteTextDiskLevel::readDiskDocument(std::string_view path, const std::optional<std::string>& version) const
{
    const Locations locations = cacheURLs(path);
    const auto metadataText = readIfPresent(locations.metadata);
    if (!metadataText)
        return std::nullopt;
    auto metadata = parseMetadata(*metadataText);
    // Without a requested version, whichever version is recorded is accepted. Deciding here spares
    // loading the content of a stale copy.
    if (!metadata || (version && metadata->version != *version))
        return std::nullopt;
    const auto content = readIfPresent(locations.content);
    if (!content)
        return std::nullopt;
    auto decoded = KelvoRemoteTextCache::decode(*content);
    std::error_code ignored;
    // Marks the file as just used for the trim's ordering. A failure costs only its place in that
    // order, so the read still succeeds.
    std::filesystem::last_write_time(locations.content, std::filesystem::file_time_type::clock::now(), ignored);
    return KelvoRemoteTextDocument{std::move(decoded.lines), std::move(metadata->version),
        static_cast<std::int64_t>(content->size()), std::move(metadata->encodingName)};
}

void KelvoRemoteTextDiskLevel::writeDiskMetadata(std::string_view path, const KelvoRemoteTextDocument& document) const
{
    const Locations locations = cacheURLs(path);
    const std::vector<std::uint8_t> versionBytes(document.version.begin(), document.version.end());
    nlohmann::ordered_json object;
    // The version may be arbitrary bytes, which a JSON string can't carry: dump() throws on
    // ill-formed UTF-8. Base64 keeps it exact, and parseMetadata reverses it.
    object["version"] = tervex::base64Encode(versionBytes);
    object["encodingName"] = document.encodingName;
    const std::string text = object.dump();

    // The temporary file sits in the target's own folder, so the rename below stays within one
    // file system and replaces the record atomically. mkostemp fills in the X's in place and
    // therefore needs a writable buffer.
    std::string temporary = (locations.metadata.parent_path() / ("." + locations.metadata.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw systemError(errno, "无法写入缓存文件", locations.metadata);
    try {
        writeAll(descriptor, text, locations.metadata);
    } catch (...) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        throw;
    }
    // A close can report a write that failed late, so the rename happens only after it succeeds.
    // Its errno is saved first because a later call may overwrite it.
    const int closed = ::close(descriptor);
    const int closeError = errno;
    if (closed != 0 || ::rename(temporary.c_str(), locations.metadata.c_str()) != 0) {
        const int error = closed != 0 ? closeError : errno;
        ::unlink(temporary.c_str());
        throw systemError(error, "无法写入缓存文件", locations.metadata);
    }
}

void KelvoRemoteTextDiskLevel::trimDiskCache(const KelvoUUID& hostID)
{
    struct ContentFile {
        std::filesystem::path path;
        std::int64_t size;
        std::filesystem::file_time_type modified;
    };
    // A host with nothing kept has no folder, and a trim makes none.
    std::error_code unlisted;
    std::filesystem::directory_iterator listing(hostFolder(hostID), unlisted);
    if (unlisted)
        return;
    std::vector<ContentFile> files;
    std::int64_t total = 0;
    // The entries carry the sizes and dates of the listing's own stat: no further call per file.
    for (const auto& entry : listing) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".") || entry.path().extension() != ".cache")
            continue;
        std::error_code sizeError, dateError;
        const auto size = entry.file_size(sizeError);
        const auto modified = entry.last_write_time(dateError);
        if (sizeError || dateError)
            continue;
        files.push_back({entry.path(), static_cast<std::int64_t>(size), modified});
        total += static_cast<std::int64_t>(size);
    }
    if (total <= KelvoRemoteTextCache::diskLimit)
        return;
    // Oldest stamp first. With a budget of 100 and files of 50, 40 and 30 from oldest to newest,
    // the total of 120 falls to 70 after one removal and the loop stops.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    for (const auto& file : files) {
        if (total <= KelvoRemoteTextCache::diskLimit)
            break;
        std::error_code ignored;
        std::filesystem::remove(file.path, ignored);
        std::filesystem::remove(std::filesystem::path(file.path).replace_extension(".json"), ignored);
        total -= file.size;
    }
}

std::string KelvoRemoteTextDiskLevel::readContent(const std::filesystem::path& file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw systemError(errno, "无法读取缓存文件", file);
    std::string bytes;
    struct stat info { };
    // The size is just a hint for the reservation. The loop reads until end of file, so a failed
    // fstat or a changed length doesn't cut the result.
    if (::fstat(descriptor, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(descriptor);
            throw systemError(error, "无法读取缓存文件", file);
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return bytes;
}

} // namespace kelvo
