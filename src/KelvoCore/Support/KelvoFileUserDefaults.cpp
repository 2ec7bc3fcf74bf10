/*
 * Keeps string settings as one JSON object in a file, with no copy held in memory between calls.
 * Every operation loads the whole file, and a change writes the whole map back through a temporary
 * file and a rename. The mutex makes load, change and store one step for callers sharing the
 * object, so load and store expect it to be held already.
 */
#include <KelvoCore/Support/KelvoFileUserDefaults.h>

#include <KelvoCore/Support/KelvoTrustedFile.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kelvo {

KelvoFileUserDefaults::KelvoFileUserDefaults(std::filesystem::path file)
    : file_(std::move(file))
{
}

std::optional<std::string> KelvoFileUserDefaults::string(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto values = load();
    auto found = values.find(key);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

void KelvoFileUserDefaults::setString(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    auto values = load();
    values[key] = value;
    store(values);
}

void KelvoFileUserDefaults::remove(const std::string& key)
{
    std::lock_guard lock(mutex_);
    auto values = load();
    // Removing an unknown key leaves the file untouched.
    if (values.erase(key) > 0) {
        store(values);
    }
}

std::map<std::string, std::string> KelvoFileUserDefaults::load() const
{
    std::ifstream in(file_, std::ios::binary);
    // A file that cannot be opened counts as having no values, so the first setString can create
    // it.
    if (!in) {
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, broken or empty text parses to a discarded value, which the object
    // check below also catches. Throwing there stops setString before it replaces the file.
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) {
        throw std::runtime_error("user defaults file is not a JSON object: " + file_.string());
    }
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : json.items()) {
        if (value.is_string()) {
            values[key] = value.get<std::string>();
        }
    }
    return values;
}

void KelvoFileUserDefaults::store(const std::map<std::string, std::string>& values) const
{
    if (file_.has_parent_path()) {
        std::filesystem::create_directories(file_.parent_path());
    }
    const std::string text = nlohmann::json(values).dump(2) + "\n";
    const auto target = KelvoTrustedFile::writeTarget(file_);
    // The temporary file sits beside the target, which keeps the rename within one directory.
    auto temporary = target;
    temporary += ".tmp";
    // O_TRUNC clears what an interrupted write left behind, and O_NOFOLLOW fails if the temporary
    // name is a symbolic link.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "writing " + temporary.string());
    }
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Saved first because close may change errno.
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "writing " + temporary.string());
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename, so the final name does not come to stand for unwritten
    // contents.
    bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced) {
        throw std::system_error(errno, std::generic_category(), "writing " + temporary.string());
    }
    // Replaces the target in one step: a reader finds the old contents or the new, never a part.
    std::filesystem::rename(temporary, target);
}

} // namespace kelvo
