/*
 * Implements the keychain operations on a folder with two files per account. Add, update, find and
 * remove take the same path: serves() decides whether the query belongs here, the mutex is locked,
 * checkDirectory() vets the folder and accounts() turns the query into account names. Only then
 * are files read, written or deleted. The helpers do not lock, so they rely on their caller
 * holding the mutex, which orders the threads using one store object but not other processes.
 */
#include <KelvoCore/Trust/KelvoFileKeyStore.h>

#include <KelvoCore/Support/KelvoXDGPaths.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvo {

namespace {

using Status = KelvoKeychainStatus;

// The one code this store gives for failures other than a missing or duplicate item; the text
// tells them apart.
constexpr std::int32_t fileFailure = -2070;

// Takes the error number as an argument because cleanup calls made before the message is built
// could overwrite errno.
Status failure(const std::string& what, const std::filesystem::path& path, int error)
{
    return {fileFailure, what + " \"" + path.string() + "\": " + std::strerror(error)};
}

// Accounts become file names, so only UUID-like text is accepted.
bool isSafeAccount(const std::string& account)
{
    // Without '/' and '.' in the accepted set, a name cannot leave the folder: "12AB-34" passes,
    // "../12AB" does not.
    return !account.empty() && account.size() <= 64
        && account.find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
}

bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, int& error)
{
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    // Room for the whole file up front, so that growing never leaves a copy of a key behind.
    struct stat info { };
    if (fstat(descriptor, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            break;
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = errno;
            close(descriptor);
            cleanseBytes(bytes);
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    close(descriptor);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return true;
}

// Replaces the file in one step: the bytes go to a temporary file, are flushed, and only then take
// the final name, so a reader sees the old content or the new, never a part. The temporary file
// sits in the same folder because rename cannot cross file systems.
Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1)
        return {fileFailure, "无法生成临时文件名"};
    std::string suffix;
    for (unsigned char byte : random) {
        // Two hex digits per byte, high half first: 0xA7 becomes "a7", and the 8 bytes give 16
        // characters.
        suffix += "0123456789abcdef"[byte >> 4];
        suffix += "0123456789abcdef"[byte & 15];
    }
    // The random suffix comes last, so the extension is no longer ".key" and accounts() passes
    // over a file left behind by a crash: ".12AB.key." plus the digits has those digits as its
    // extension.
    auto temporary = path.parent_path() / ("." + path.filename().string() + "." + suffix);
    // O_EXCL refuses a name that already exists, and the mode applies from creation, so the key is
    // at no moment readable by others.
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return failure("无法写入密钥文件", path, errno);
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from the offset reached. Empty
    // input skips it and yields an empty file.
    while (written < bytes.size()) {
        ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int error = errno;
            close(descriptor);
            unlink(temporary.c_str());
            return failure("无法写入密钥文件", path, error);
        }
        written += static_cast<std::size_t>(count);
    }
    if (fsync(descriptor) != 0 || close(descriptor) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return failure("无法写入密钥文件", path, error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return failure("无法写入密钥文件", path, error);
    }
    return {};
}

// Flushes the folder's entries, since a rename or unlink may otherwise be lost in a power cut even
// though the file's content was flushed. This is best effort: a failure is not reported.
void syncDirectory(const std::filesystem::path& directory)
{
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

} // namespace

KelvoFileKeyStore::KelvoFileKeyStore(std::filesystem::path directory, std::string service)
    : directory_(std::move(directory))
    , service_(std::move(service))
{
}

std::filesystem::path KelvoFileKeyStore::defaultDirectory()
{
    return xdgDataHome() / "Kelvo" / "identities";
}

bool KelvoFileKeyStore::enabledByEnvironment()
{
    const char* choice = std::getenv("KELVO_KEYSTORE");
    return choice && std::string_view(choice) == "file";
}

// A query without an account stands for all accounts and is served. One with an unacceptable
// account is not, which update, find and remove report as not found and add as a failure.
bool KelvoFileKeyStore::serves(const KelvoKeychainQuery& query) const
{
    return query.service == service_ && query.store == KelvoKeychainStore::legacy && !query.accessGroup
        && (!query.account || isSafeAccount(*query.account));
}

// Has to succeed before any file is touched. A missing folder counts as an item not found unless
// it may be created, so a store that was never used looks empty rather than broken.
KelvoKeychainStatus KelvoFileKeyStore::checkDirectory(bool create) const
{
    struct stat info { };
    // lstat looks at a link itself and not at its target, so a linked folder fails the directory
    // test below.
    if (lstat(directory_.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return failure("无法访问密钥文件夹", directory_, errno);
        if (!create)
            return {Status::itemNotFound, {}};
        std::error_code error;
        // An error here is ignored because mkdir then fails too and supplies the reason. EEXIST is
        // accepted, as another process may have made the folder since the lstat; the ownership and
        // mode test still applies to it.
        std::filesystem::create_directories(directory_.parent_path(), error);
        if (mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST)
            return failure("无法创建密钥文件夹", directory_, errno);
        // The umask may have taken bits away, never added any; make sure of the mode anyway.
        if (chmod(directory_.c_str(), 0700) != 0 || lstat(directory_.c_str(), &info) != 0)
            return failure("无法创建密钥文件夹", directory_, errno);
    }
    // The mask picks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return {fileFailure, "密钥文件夹 \"" + directory_.string() + "\" 不是当前用户独占的文件夹（权限必须为 0700），已拒绝使用"};
    return {};
}

// The key file alone decides whether an account exists; a ".json" file without one is not listed.
std::vector<std::string> KelvoFileKeyStore::accounts(const KelvoKeychainQuery& query) const
{
    if (query.account)
        return std::filesystem::exists(directory_ / (*query.account + ".key")) ? std::vector{*query.account}
                                                                               : std::vector<std::string>{};
    std::vector<std::string> found;
    std::error_code error;
    // If the folder cannot be opened, the error form of the constructor gives an end iterator, so
    // the loop does not run and the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        const auto& path = entry.path();
        if (path.extension() == ".key" && isSafeAccount(path.stem().string()))
            found.push_back(path.stem().string());
    }
    return found;
}

KelvoKeychainStatus KelvoFileKeyStore::readItem(const std::string& account, bool withData, KelvoKeychainItem& item) const
{
    item.account = account;
    std::vector<std::uint8_t> record;
    int error = 0;
    if (readFile(directory_ / (account + ".json"), record, error)) {
        // The last argument turns off parse exceptions: malformed text gives a discarded value,
        // which is not an object. A missing or damaged record therefore costs only the label and
        // description, not the key.
        nlohmann::json object = nlohmann::json::parse(record.begin(), record.end(), nullptr, false);
        if (object.is_object()) {
            if (auto label = object.find("label"); label != object.end() && label->is_string())
                item.label = label->get<std::string>();
            if (auto description = object.find("description"); description != object.end() && description->is_string())
                item.description = description->get<std::string>();
        }
    }
    // From here on only the key file matters, so a lookup without data neither opens it nor checks
    // its mode.
    if (!withData)
        return {};
    auto keyPath = directory_ / (account + ".key");
    struct stat info { };
    // A failing lstat is let through on purpose, because readFile then fails as well and reports
    // the reason.
    if (lstat(keyPath.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0))
        return {fileFailure, "密钥文件 \"" + keyPath.string() + "\" 的权限不安全（必须为 0600），已拒绝读取"};
    std::vector<std::uint8_t> key;
    if (!readFile(keyPath, key, error))
        return error == ENOENT ? Status{Status::itemNotFound, {}} : failure("无法读取密钥文件", keyPath, error);
    item.data = KelvoSecretBytes(std::move(key));
    return {};
}

// Writes the whole record anew, so a label or description passed as empty optional disappears from
// it; callers must pass on what is to be kept.
KelvoKeychainStatus KelvoFileKeyStore::writeItem(const std::string& account, const std::optional<std::string>& label,
    const std::optional<std::string>& description,
    std::span<const std::uint8_t> data) const
{
    nlohmann::json object = nlohmann::json::object();
    if (label)
        object["label"] = *label;
    if (description)
        object["description"] = *description;
    // dump throws on text that is not valid UTF-8, so both fields must be UTF-8.
    std::string record = object.dump();
    // The record first: a key file is only ever listed with its record already in place.
    Status status = writeFileAtomically(directory_ / (account + ".json"),
        std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    if (status.ok())
        status = writeFileAtomically(directory_ / (account + ".key"), data);
    syncDirectory(directory_);
    return status;
}

KelvoKeychainStatus KelvoFileKeyStore::add(const KelvoKeychainQuery& item, const std::string& label,
    const std::optional<std::string>& description,
    std::span<const std::uint8_t> data)
{
    if (!serves(item) || !item.account)
        return {fileFailure, "密钥文件只保存 Kelvo 身份密钥"};
    std::lock_guard lock(mutex_);
    if (Status status = checkDirectory(true); !status.ok())
        return status;
    // Only an existing key file makes a duplicate; a leftover record is overwritten.
    if (!accounts(item).empty())
        return {Status::duplicateItem, {}};
    return writeItem(*item.account, label, description, data);
}

KelvoKeychainStatus KelvoFileKeyStore::update(const KelvoKeychainQuery& query, const std::string& label,
    std::span<const std::uint8_t> data)
{
    if (!serves(query))
        return {Status::itemNotFound, {}};
    std::lock_guard lock(mutex_);
    if (Status status = checkDirectory(false); !status.ok())
        return status;
    std::vector<std::string> matching = accounts(query);
    if (matching.empty())
        return {Status::itemNotFound, {}};
    // A query without an account updates each stored key with the same label and data. The first
    // failure ends the loop, and accounts already written keep their new content.
    for (const std::string& account : matching) {
        KelvoKeychainItem item;
        // The status can be ignored because readItem always succeeds without data. The call
        // fetches the old description, which writeItem would otherwise drop.
        readItem(account, false, item);
        if (Status status = writeItem(account, label, item.description, data); !status.ok())
            return status;
    }
    return {};
}

KelvoKeychainFound KelvoFileKeyStore::find(const KelvoKeychainQuery& query, bool withData)
{
    KelvoKeychainFound found;
    if (!serves(query)) {
        found.status.code = Status::itemNotFound;
        return found;
    }
    std::lock_guard lock(mutex_);
    if (found.status = checkDirectory(false); !found.status.ok())
        return found;
    for (const std::string& account : accounts(query)) {
        KelvoKeychainItem item;
        if (Status status = readItem(account, withData, item); !status.ok()) {
            // The key file vanished after it was listed, for instance through another process, so
            // the account is skipped. Any other failure discards the items found so far.
            if (status.code == Status::itemNotFound)
                continue;
            return {status, {}};
        }
        found.items.push_back(std::move(item));
    }
    if (found.items.empty())
        found.status.code = Status::itemNotFound;
    return found;
}

KelvoKeychainStatus KelvoFileKeyStore::remove(const KelvoKeychainQuery& query)
{
    if (!serves(query))
        return {Status::itemNotFound, {}};
    std::lock_guard lock(mutex_);
    if (Status status = checkDirectory(false); !status.ok())
        return status;
    std::vector<std::string> matching = accounts(query);
    if (matching.empty())
        return {Status::itemNotFound, {}};
    for (const std::string& account : matching) {
        auto key = directory_ / (account + ".key");
        // The key goes before its record: if removal stops in between, what remains is a record
        // that accounts() does not list. A key that is already gone counts as removed.
        if (unlink(key.c_str()) != 0 && errno != ENOENT)
            return failure("无法删除密钥文件", key, errno);
        unlink((directory_ / (account + ".json")).c_str());
    }
    syncDirectory(directory_);
    return {};
}

} // namespace kelvo
