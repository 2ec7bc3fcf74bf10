/*
 * Checks a host certificate's fingerprint against the pins in a text file and, when the policy
 * allows, pins a host on first use. verify() turns host and port into a key, hashes the
 * certificate and lets decide() compare the two with the file's lines. Both writers, decide() and
 * forget(), read the file again under the advisory lock, build the whole new text and swap it in
 * by rename. Locks are taken in one order: the store's mutex, the mutex shared per file, then the
 * advisory lock. Plain reads skip the advisory lock, because the rename shows them either the old
 * or the new file.
 */
#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <KelvoCore/Support/KelvoTrustedFile.h>
#include <KelvoCore/Support/KelvoUnicode.h>
#include <KelvoCore/Support/KelvoXDGPaths.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>
#include <Tervex/Support/UTF8.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

namespace kelvo {

namespace {

// The second field of a pin line. Lines with another type are not read as pins, and forget()
// leaves them in place.
constexpr std::string_view pinKeyType = "x509-cert-sha256";
constexpr std::chrono::milliseconds lockRetryInterval{10};

// A failure of the file system, described for lastError.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, const std::filesystem::path& path, int error)
        : std::runtime_error(what + " \"" + path.string() + "\": " + std::strerror(error))
    {
    }
};

// Puts the separator between parts only: "A" and "B" with " or " give "A or B", and a single part
// comes back alone.
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

// Decodes strictly: U8_NEXT yields a negative value for malformed UTF-8, and the whole host is
// then refused instead of being pinned under a repaired name.
std::vector<UChar32> codePoints(std::string_view text)
{
    std::vector<UChar32> points;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            throw KelvoKnownHostsError::invalidHost();
        points.push_back(c);
    }
    return points;
}

std::string utf8(const std::vector<UChar32>& points, std::size_t begin, std::size_t end)
{
    std::string text;
    for (std::size_t i = begin; i < end; ++i) {
        std::uint8_t buffer[4];
        std::int32_t length = 0;
        // The unchecked macro needs valid code points, which holds because the points come from
        // codePoints(). One point takes at most the buffer's 4 bytes.
        U8_APPEND_UNSAFE(buffer, length, points[i]);
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return text;
}

// Parses an address and prints it back, so that different spellings share one pin:
// "0:0:0:0:0:0:0:1" becomes "::1". Returns nothing for a host that is not a numeric address.
std::optional<std::string> canonicalAddress(const std::string& host)
{
    // The parser stops at a NUL, which would let "1.2.3.4\0junk" pass for an address.
    if (host.find('\0') != std::string::npos)
        return std::nullopt;
    // Sized for the longer IPv6 form, so it holds IPv4 text as well.
    char text[INET6_ADDRSTRLEN];
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        return inet_ntop(AF_INET, address, text, sizeof text);
    if (inet_pton(AF_INET6, host.c_str(), address) == 1)
        return inet_ntop(AF_INET6, address, text, sizeof text);
    return std::nullopt;
}

// Strips dots at both ends and lowers the case, so "Example.COM." and "example.com" get the same
// key. The root locale keeps the result independent of the user's language; Turkish rules, for
// one, lower "I" differently.
std::string canonicalName(const std::string& host)
{
    std::size_t begin = host.find_first_not_of('.');
    if (begin == std::string::npos)
        return {};
    std::size_t end = host.find_last_not_of('.');
    std::string lowered;
    icu::UnicodeString::fromUTF8(host.substr(begin, end - begin + 1)).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

// Splits into lines without their breaks and skips empty ones. The results are views into the
// text, which must outlive them.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t breakLength = KelvoUnicode::newlineLength(text, i);
        if (breakLength == 0) {
            ++i;
            continue;
        }
        if (i > start)
            result.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

// Splits on spaces only, taking a run of them as one separator: "a  b" gives "a" and "b". A tab
// stays part of its field.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t start = line.find_first_not_of(' ', i);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        result.push_back(line.substr(start, end - start));
        i = end;
    }
    return result;
}

// Fields after the third are ignored. Callers rely on the size test here before they read field 2,
// the fingerprint.
bool isPinOf(std::string_view line, const std::string& hostKey)
{
    const auto parts = fields(line);
    return parts.size() >= 3 && parts[0] == hostKey && parts[1] == pinKeyType;
}

// Returns copies, not views, because callers pass the temporary result of readContents(), which is
// gone after the call.
std::vector<std::string> pinsFor(std::string_view contents, const std::string& hostKey)
{
    std::vector<std::string> pins;
    for (std::string_view line : lines(contents)) {
        if (isPinOf(line, hostKey))
            pins.emplace_back(fields(line)[2]);
    }
    return pins;
}

// Hands out one mutex per path for the whole process. The key is the absolute path with "." and
// ".." folded, so "a/../known_hosts" and "known_hosts" meet in the same entry. The registry holds
// weak pointers, so a mutex lives only as long as some store uses it.
std::shared_ptr<std::mutex> mutexForFile(const std::filesystem::path& file)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::error_code error;
    auto absolute = std::filesystem::absolute(file, error);
    std::string key = (error ? file : absolute).lexically_normal().string();

    std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    // For a new path, operator[] inserts an empty entry whose lock() gives null; it is filled
    // below.
    if (auto existing = registry[key].lock())
        return existing;
    auto created = std::make_shared<std::mutex>();
    registry[key] = created;
    return created;
}

// An exclusive flock on "<file>.lock" for writers in other processes. The lock lives in its own
// file because appends replace the known-hosts file itself. A lock another program keeps longer
// than `wait` fails, so a stuck program cannot hold a connection for ever.
class AdvisoryFileLock {
public:
    AdvisoryFileLock(const std::filesystem::path& file, std::chrono::milliseconds wait)
    {
        auto path = file;
        path += ".lock";
        // The lock file is left in place after use. Deleting it would let one process lock the old
        // file while another locks a new one of the same name.
        descriptor_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor_ < 0)
            throw FileError("could not open the lock file", path, errno);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // A blocking flock has no time limit, so this polls without blocking and sleeps between
        // tries. The first try comes before the deadline test, so even a wait of zero gets one
        // attempt.
        while (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
            // Saved at once, since the calls below may overwrite errno.
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(lockRetryInterval);
                continue;
            }
            // A constructor that throws never runs its destructor, so the descriptor has to be
            // closed here.
            close(descriptor_);
            if (error == EWOULDBLOCK)
                throw std::runtime_error("known hosts file \"" + file.string() + "\" is locked by another program; try again");
            throw FileError("could not lock", path, error);
        }
    }
    // A copy would close the same descriptor twice and release the lock early.
    AdvisoryFileLock(const AdvisoryFileLock&) = delete;
    AdvisoryFileLock& operator=(const AdvisoryFileLock&) = delete;
    // Closing the descriptor also releases the flock.
    ~AdvisoryFileLock() { close(descriptor_); }

private:
    int descriptor_ = -1;
};

void writeAll(int descriptor, std::string_view text, const std::filesystem::path& path)
{
    // write() may take only part of the text: if 4 of 10 bytes go out, the next round sends the
    // remaining 6.
    while (!text.empty()) {
        ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("could not write", path, errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Turns 8 random bytes into 16 hex digits, the high half of each byte first: 0x2f becomes "2f".
std::string temporarySuffix()
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("could not make a temporary file name");
    static constexpr char hex[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char byte : random) {
        suffix += hex[byte >> 4];
        suffix += hex[byte & 15];
    }
    return suffix;
}

} // namespace

KelvoKnownHostsError KelvoKnownHostsError::unknown(std::string hostKey, std::string fingerprint)
{
    // The text is built before the strings are moved into the error below; afterwards they would
    // be empty or unspecified.
    KelvoKnownHostsError error(Case::unknown, "unknown Kelvo host " + hostKey + ", certificate " + fingerprint);
    error.hostKey_ = std::move(hostKey);
    error.fingerprint_ = std::move(fingerprint);
    return error;
}

KelvoKnownHostsError KelvoKnownHostsError::changed(std::string hostKey, std::vector<std::string> expected,
    std::string presented)
{
    KelvoKnownHostsError error(Case::changed, "host certificate changed for " + hostKey + ": expected " + joined(expected, " or ") + ", got " + presented);
    error.hostKey_ = std::move(hostKey);
    error.expected_ = std::move(expected);
    error.fingerprint_ = std::move(presented);
    return error;
}

KelvoKnownHostsError KelvoKnownHostsError::invalidHost()
{
    return KelvoKnownHostsError(Case::invalidHost, "invalid host name");
}

// The mutex is looked up from fileURL_, as the parameter has been moved from by then. This needs
// fileURL_ to stay declared before fileMutex_ in the class.
KelvoKnownHosts::KelvoKnownHosts(std::filesystem::path fileURL, std::chrono::milliseconds lockWait)
    : fileURL_(std::move(fileURL))
    , lockWait_(lockWait)
    , fileMutex_(mutexForFile(fileURL_))
{
}

std::filesystem::path KelvoKnownHosts::defaultFileURL()
{
    return xdgDataHome() / "Kelvo" / "known_hosts";
}

std::string KelvoKnownHosts::fingerprint(std::span<const std::uint8_t> certificate)
{
    std::uint8_t digest[32];
    unsigned int length = 0;
    EVP_Digest(certificate.data(), certificate.size(), digest, &length, EVP_sha256(), nullptr);
    // 32 bytes encode to 44 characters ending in one "=", so 43 remain after the padding is cut.
    std::string base64 = tervex::base64Encode(std::span(digest, sizeof digest));
    while (!base64.empty() && base64.back() == '=')
        base64.pop_back();
    return "SHA256:" + base64;
}

// Trims white space, then writes the canonical address or name in brackets before the port: "
// Example.com. " with port 22 gives "[example.com]:22". The brackets keep the colons of an IPv6
// address apart from the port. Blank or malformed hosts throw.
std::string KelvoKnownHosts::hostKey(std::string_view host, std::uint16_t port)
{
    std::vector<UChar32> points = codePoints(host);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && KelvoUnicode::isWhitespaceOrNewline(points[begin]))
        ++begin;
    while (end > begin && KelvoUnicode::isWhitespaceOrNewline(points[end - 1]))
        --end;
    if (begin == end)
        throw KelvoKnownHostsError::invalidHost();
    // White space inside a host would split the key into several fields or lines of the file, and
    // the pin would never be found again.
    for (std::size_t i = begin; i < end; ++i) {
        if (points[i] == '#' || KelvoUnicode::isWhitespaceOrNewline(points[i]))
            throw KelvoKnownHostsError::invalidHost();
    }
    std::string trimmed = utf8(points, begin, end);
    std::string canonical = canonicalAddress(trimmed).value_or(canonicalName(trimmed));
    return "[" + canonical + "]:" + std::to_string(port);
}

std::optional<std::string> KelvoKnownHosts::lastError() const
{
    // Waits while verify() or forget() runs on this store, as they hold mutex_ throughout,
    // including the wait for the advisory lock.
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool KelvoKnownHosts::verify(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> certificate,
    KelvoHostTrustPolicy policy)
{
    std::lock_guard storeLock(mutex_);
    std::lock_guard fileLock(*fileMutex_);
    // Everything that throws in here, such as a bad host name, an unreadable file or a lock
    // timeout, becomes a refusal, so a failure never counts as trust.
    try {
        std::string key = hostKey(host, port);
        decide(key, fingerprint(certificate), policy);
        lastError_.reset();
        return true;
    } catch (const std::exception& error) {
        lastError_ = error.what();
        return false;
    }
}

std::vector<std::string> KelvoKnownHosts::pins(std::string_view host, std::uint16_t port) const
{
    const std::string key = hostKey(host, port);
    // Takes the file's mutex alone, because lastError_ is not touched.
    std::lock_guard fileLock(*fileMutex_);
    return pinsFor(readContents(), key);
}

void KelvoKnownHosts::forget(std::string_view host, std::uint16_t port)
{
    const std::string key = hostKey(host, port);
    std::lock_guard storeLock(mutex_);
    std::lock_guard fileLock(*fileMutex_);
    // With nothing to remove, it returns before a lock file is made or the known-hosts file is
    // rewritten.
    if (pinsFor(readContents(), key).empty())
        return;
    AdvisoryFileLock lock(fileURL_, lockWait_);
    // Read again under the lock, so that lines another process added since the first read are
    // kept.
    const std::string contents = readContents();
    std::string kept;
    for (std::string_view line : lines(contents)) {
        // Each kept line gets a newline, even if the last one had none; blank lines vanish because
        // lines() skips them.
        if (!isPinOf(line, key))
            kept.append(line).append("\n");
    }
    replaceContents(kept);
}

void KelvoKnownHosts::decide(const std::string& hostKey, const std::string& fingerprint, KelvoHostTrustPolicy policy)
{
    // Has three outcomes: true for a pinned fingerprint, false for a host without pins, and a
    // throw when only other fingerprints are pinned. With pins A and B, B passes and C is
    // "changed" under either policy, so acceptNew never replaces a pin.
    auto check = [&](const std::string& contents) {
        std::vector<std::string> pins = pinsFor(contents, hostKey);
        if (std::find(pins.begin(), pins.end(), fingerprint) != pins.end())
            return true;
        if (!pins.empty())
            throw KelvoKnownHostsError::changed(hostKey, std::move(pins), fingerprint);
        return false;
    };
    if (check(readContents()))
        return;
    // Strict stops here, before any folder, lock file or pin is created.
    if (policy == KelvoHostTrustPolicy::strict)
        throw KelvoKnownHostsError::unknown(hostKey, fingerprint);

    std::error_code error;
    // A bare file name has no folder to create: it lives in the working directory.
    if (!fileURL_.parent_path().empty())
        std::filesystem::create_directories(fileURL_.parent_path(), error);
    if (error)
        throw FileError("could not create the folder of", fileURL_, error.value());
    // Another process may have pinned this host since the first read.
    AdvisoryFileLock lock(fileURL_, lockWait_);
    std::string contents = readContents();
    if (check(contents))
        return;
    // Passes on the contents read under the lock; the text from the first read could lack a pin
    // written in between.
    append(hostKey, fingerprint, contents);
}

std::string KelvoKnownHosts::readContents() const
{
    try {
        KelvoTrustedFile::check(fileURL_);
    } catch (const KelvoUntrustedFileError& error) {
        throw std::runtime_error(std::string("known hosts file ") + error.what());
    }
    int descriptor = open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        // A file that does not exist counts as having no pins, which lets the first connection
        // create it. Other failures throw, so that unreadable pins are not mistaken for absent
        // ones.
        if (errno == ENOENT)
            return {};
        throw FileError("could not read known hosts file", fileURL_, errno);
    }
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Kept before close(), which may change errno.
            int error = errno;
            close(descriptor);
            throw FileError("could not read known hosts file", fileURL_, error);
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    close(descriptor);
    if (!tervex::utf8::isValid(contents))
        throw std::runtime_error("known hosts file \"" + fileURL_.string() + "\" is not valid UTF-8 text");
    return contents;
}

void KelvoKnownHosts::append(const std::string& hostKey, const std::string& fingerprint,
    const std::string& contents) const
{
    std::string text = contents;
    // Without this, a new pin would be glued to a last line that lacks its newline, spoiling both.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += hostKey + " " + std::string(pinKeyType) + " " + fingerprint + "\n";
    replaceContents(text);
}

// The whole file anew, through a temporary file beside it, so that a crash leaves the old or the
// new contents; through a link to the file it names, so that the link stays, and with the old
// file's mode.
void KelvoKnownHosts::replaceContents(const std::string& text) const
{
    const auto target = KelvoTrustedFile::writeTarget(fileURL_);
    auto directory = target.parent_path();
    // Placed in the target's own folder, since rename() cannot move a file across file systems.
    auto temporary = directory / ("." + target.filename().string() + "." + temporarySuffix());
    // O_EXCL makes the open fail if the name is already taken. The umask narrows mode 0666 for a
    // file that is new.
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0)
        throw FileError("could not write known hosts file", fileURL_, errno);
    try {
        struct stat old { };
        // Carries over the old mode without write permission for group and others: 0664 becomes
        // 0644. If there is no old file, the mode from open() stays.
        if (stat(target.c_str(), &old) == 0 && fchmod(descriptor, old.st_mode & 0755) != 0)
            throw FileError("could not write known hosts file", fileURL_, errno);
        writeAll(descriptor, text, fileURL_);
        // The data must reach the disk before the rename, or a crash could leave the new name on
        // an incomplete file.
        if (fsync(descriptor) != 0)
            throw FileError("could not write known hosts file", fileURL_, errno);
    } catch (...) {
        close(descriptor);
        unlink(temporary.c_str());
        throw;
    }
    close(descriptor);
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        throw FileError("could not write known hosts file", fileURL_, error);
    }
    // Syncing the folder makes the rename itself last through a crash. Errors are ignored here, as
    // the new contents are already in place.
    int directoryDescriptor = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryDescriptor >= 0) {
        fsync(directoryDescriptor);
        close(directoryDescriptor);
    }
}

} // namespace kelvo
