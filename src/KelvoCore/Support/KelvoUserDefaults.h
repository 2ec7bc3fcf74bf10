#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo {

// The user defaults the core reads and writes: text values under text keys. The UI stores
// them through QSettings; the core only sees this interface. Implementations are thread-safe.
class KelvoUserDefaults {
public:
    virtual ~KelvoUserDefaults() = default;
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    // Removing a key that has no value does nothing.
    virtual void remove(const std::string& key) = 0;
    // The file the values live in, when they live in one: values that decide whom the user
    // trusts count only while no other account can change it.
    virtual std::optional<std::filesystem::path> file() const { return std::nullopt; }
};

// For tests and for processes without persistent settings.
class KelvoInMemoryUserDefaults final : public KelvoUserDefaults {
public:
    std::optional<std::string> string(const std::string& key) const override
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void setString(const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }

    void remove(const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

} // namespace kelvo
