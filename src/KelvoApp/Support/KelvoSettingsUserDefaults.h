#pragma once

#include <KelvoCore/Support/KelvoUserDefaults.h>

#include <QSettings>

#include <memory>
#include <mutex>

namespace kelvo {

// The core's user defaults over the application's settings; callable from any thread.
class KelvoSettingsUserDefaults final : public KelvoUserDefaults {
public:
    explicit KelvoSettingsUserDefaults(std::shared_ptr<QSettings> settings);

    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    std::optional<std::filesystem::path> file() const override;

private:
    std::shared_ptr<QSettings> settings_;
    mutable std::mutex mutex_;
};

} // namespace kelvo
