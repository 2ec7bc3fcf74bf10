#include <Tervex/Graphics/KittyTransmissionMedia.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Support/Base64.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/OscPayloads.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tervex {

namespace {

constexpr const char* badPayload = "EINVAL: bad payload";
constexpr const char* badPath = "EINVAL: bad path";
constexpr const char* badTempPath = "EINVAL: bad temp path";
constexpr std::size_t readPass = 1 << 20;

// Names a program may hand over for the terminal to consume carry this mark.
constexpr std::string_view consumableMarker = "tty-graphics-protocol";

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isMarked(const std::string& name)
{
    return name.find(consumableMarker) != std::string::npos;
}

// Inside the folder, at any depth; a sibling whose name only begins like it is outside.
bool isInside(const std::string& path, std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return path.size() > folder.size() && startsWith(path, folder) && (folder == "/" || path[folder.size()] == '/');
}

bool isTemporaryFile(const std::string& path)
{
    return isMarked(path) && isKittyTempPath(path);
}

// The text a payload names: base64 of UTF-8 without zero bytes.
std::optional<std::string> decodeName(std::span<const std::uint8_t> base64Payload)
{
    auto bytes = base64Decode(base64Payload, Base64Decoding::lenient);
    if (!bytes || bytes->empty() || std::find(bytes->begin(), bytes->end(), 0) != bytes->end() || !utf8::isValid(*bytes))
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::string temporaryDirectory()
{
    const char* value = std::getenv("TMPDIR");
    return value && value[0] == '/' ? value : "/tmp";
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Runs once the caller leaves, after the descriptor it guards has been closed.
template <typename Action>
class Finally {
public:
    explicit Finally(Action action)
        : action_(std::move(action))
    {
    }
    ~Finally() { action_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    Action action_;
};

std::optional<std::vector<std::uint8_t>> readAll(int fd, std::int64_t count)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, std::min(readPass, out.size() - got));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    return out;
}

// Read where the file starts, whatever offset the control asks for, on the descriptor that is
// then read.
bool beginsWith(int fd, std::span<const std::uint8_t> start)
{
    if (start.empty())
        return true;
    std::vector<std::uint8_t> head(start.size());
    return ::pread(fd, head.data(), head.size(), 0) == ssize_t(head.size()) && std::equal(start.begin(), start.end(), head.begin());
}

// What a file must begin with before it is read for this control, or nothing when the medium
// never reads the format. A plain file can be any file of the user's, so it must hold a PNG
// image: raw pixels could be any bytes, and reading them would tell output that a path exists
// and how long it is. A temporary file carries the protocol's marker in the temporary folder and
// is consumed, so it was made for the terminal and may hold raw pixels.
std::optional<std::span<const std::uint8_t>> requiredFileStart(const KittyGraphicsControl& control, bool temporary)
{
    static constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (control.format == 100)
        return std::span<const std::uint8_t>(pngSignature);
    if (temporary)
        return std::span<const std::uint8_t>();
    return std::nullopt;
}

KittyMediaResult decodeMediaData(const KittyGraphicsControl& control, std::vector<std::uint8_t> data)
{
    auto inflated = decompressKittyData(control, std::move(data));
    if (!inflated || inflated->size() > std::size_t(kittyMaxImageBytes))
        return {std::nullopt, badPayload};
    auto payload = decodeKittyPayloadData(control, std::move(*inflated));
    if (!payload)
        return {std::nullopt, badPayload};
    return {std::move(payload), std::nullopt};
}

} // namespace

std::optional<std::string> resolveKittyRealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    // A name that is not UTF-8 cannot be the one the program meant.
    if (!utf8::isValid({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}))
        return std::nullopt;
    return out;
}

bool isKittySafePath(const std::string& path)
{
    if (startsWith(path, "/proc/") || startsWith(path, "/sys/"))
        return false;
    return !startsWith(path, "/dev/") || startsWith(path, "/dev/shm/");
}

bool isKittyTempPath(const std::string& path)
{
    if (isInside(path, "/tmp") || isInside(path, "/dev/shm"))
        return true;
    std::string directory = temporaryDirectory();
    if (isInside(path, directory))
        return true;
    auto resolved = resolveKittyRealPath(directory);
    return resolved && isInside(path, *resolved);
}

std::optional<std::vector<std::uint8_t>> readKittyFileData(const std::string& path, std::int64_t offset, std::int64_t size,
    bool deleteAfterRead, std::span<const std::uint8_t> requiredStart)
{
    if (offset < 0 || size < 0)
        return std::nullopt;
    // Declared first so that it runs last, after the descriptor closes; it removes the file
    // only once the file was opened and found fit to read, whatever the read's outcome.
    bool consumed = false;
    Finally removeFile([&] {
        if (consumed && deleteAfterRead)
            ::unlink(path.c_str());
    });
    // Opened before it is looked at, so that what is checked is what is read; a FIFO swapped
    // in cannot block the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size > kittyMaxImageBytes
        || info.st_size < offset)
        return std::nullopt;
    consumed = true;
    if (!beginsWith(fd.get(), requiredStart))
        return std::nullopt;
    if (offset >= 1 && ::lseek(fd.get(), offset, SEEK_SET) < 0)
        return std::nullopt;
    std::int64_t limit = size >= 1 ? std::min(size, kittyMaxImageBytes) : kittyMaxImageBytes;
    std::int64_t count = std::min(limit, std::int64_t(info.st_size) - offset);
    if (count <= 0)
        return std::vector<std::uint8_t>{};
    return readAll(fd.get(), count);
}

std::optional<std::int64_t> kittyExpectedDataSize(const KittyGraphicsControl& control)
{
    std::int64_t bytesPerPixel = control.format == 24 ? 3 : control.format == 32 ? 4
                                                                                 : 0;
    if (bytesPerPixel == 0 || !validateKittyRawDimensions(control.width, control.height, bytesPerPixel))
        return std::nullopt;
    return control.width * control.height * bytesPerPixel;
}

std::optional<std::vector<std::uint8_t>> readKittySharedMemory(const std::string& name, std::optional<std::int64_t> expectedSize,
    std::int64_t offset, std::int64_t size)
{
    if (offset < 0 || size < 0)
        return std::nullopt;
    // Non-blocking, so that a FIFO put in the folder of shared memory cannot hold the open.
    int opened = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (opened < 0)
        return std::nullopt;
    // Declared first so that it runs last: the object is unlinked after the descriptor closes.
    Finally unlinkObject([&name] { ::shm_unlink(name.c_str()); });
    Descriptor fd(opened);

    struct stat info { };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > kittyMaxImageBytes)
        return std::nullopt;
    if (expectedSize && info.st_size < *expectedSize)
        return std::nullopt;
    std::int64_t end = expectedSize.value_or(info.st_size);
    if (size > 0 && size < end - offset)
        end = offset + size;
    if (offset >= end)
        return std::nullopt;
    // Read rather than mapped: the program may shrink the object meanwhile, and a mapping
    // past its end faults.
    if (offset >= 1 && ::lseek(fd.get(), offset, SEEK_SET) < 0)
        return std::nullopt;
    auto out = readAll(fd.get(), end - offset);
    if (!out || std::int64_t(out->size()) != end - offset)
        return std::nullopt;
    return out;
}

// The name and the control are judged by their text alone, each with its own answer. What the
// disk holds under the name then answers OK or one text for every failure, so that output
// cannot learn which of the user's paths exist, nor which can be read: only a file that holds
// an image can answer OK.
KittyMediaResult loadKittyFilePayload(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload, bool temporary)
{
    auto decoded = base64Decode(base64Payload, Base64Decoding::lenient);
    if (!decoded || decoded->empty() || control.dataOffset < 0 || control.dataSize < 0)
        return {std::nullopt, badPayload};
    if (std::find(decoded->begin(), decoded->end(), 0) != decoded->end() || !utf8::isValid(*decoded))
        return {std::nullopt, badPath};
    const std::string name(decoded->begin(), decoded->end());
    if (temporary && !isTemporaryFile(name))
        return {std::nullopt, badTempPath};
    auto path = resolveKittyRealPath(name);
    auto requiredStart = requiredFileStart(control, temporary);
    if (!path || !isKittySafePath(*path) || (temporary && !isTemporaryFile(*path)) || !requiredStart)
        return {std::nullopt, badPath};
    auto data = readKittyFileData(*path, control.dataOffset, control.dataSize, temporary, *requiredStart);
    if (!data)
        return {std::nullopt, badPath};
    auto result = decodeMediaData(control, std::move(*data));
    if (result.errorMessage)
        result.errorMessage = badPath;
    return result;
}

KittyMediaResult loadKittySharedMemoryPayload(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload)
{
    auto name = decodeName(base64Payload);
    if (!name || !isMarked(*name))
        return {std::nullopt, badPayload};
    auto expected = kittyExpectedDataSize(control);
    if (control.format != 100 && !expected)
        return {std::nullopt, badPayload};
    auto data = readKittySharedMemory(*name, expected, control.dataOffset, control.dataSize);
    if (!data)
        return {std::nullopt, badPayload};
    return decodeMediaData(control, std::move(*data));
}

bool kittyIsOutOfBand(const KittyGraphicsControl& control)
{
    return control.transmission == 'f' || control.transmission == 't' || control.transmission == 's';
}

KittyMediaResult loadKittyMedia(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload, bool outOfBandAllowed)
{
    if (control.transmission == 'd') {
        KittyMediaResult result{decodeKittyPayload(control, base64Payload), std::nullopt};
        if (!result.payload)
            result.errorMessage = "EINVAL: bad payload";
        return result;
    }
    if (!kittyIsOutOfBand(control) || !outOfBandAllowed)
        return {std::nullopt, "ENOTSUP: unsupported transmission"};
    if (control.transmission == 's')
        return loadKittySharedMemoryPayload(control, base64Payload);
    return loadKittyFilePayload(control, base64Payload, control.transmission == 't');
}

} // namespace tervex
