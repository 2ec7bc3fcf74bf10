#pragma once

#include <KelvoCore/Support/KelvoUserDefaults.h>

#include <filesystem>

namespace kelvo {

// User defaults in one JSON object file. Every write replaces the file atomically (a
// temporary file beside it, then rename), so a crash leaves the old or the new contents; a
// file that is a link keeps it, and the file it links to is replaced.
// A missing file reads as empty; an unreadable one throws std::runtime_error.
class KelvoFileUserDefaults final : public KelvoUserDefaults {
public:
    explicit KelvoFileUserDefaults(std::filesystem::path file);

    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::optional<std::filesystem::path> file() const override { return file_; }

private:
    std::map<std::string, std::string> load() const;
    void store(const std::map<std::string, std::string>& values) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace kelvo
