/*
 * Keeps string values in a QSettings object, holding one mutex through each call so that threads
 * take turns on it. Both kinds of change call sync before the lock is released, so they are
 * written out without waiting for the event loop.
 */
#include <KelvoApp/Support/KelvoSettingsUserDefaults.h>

namespace kelvo {

KelvoSettingsUserDefaults::KelvoSettingsUserDefaults(std::shared_ptr<QSettings> settings)
    : settings_(std::move(settings))
{
}

std::optional<std::string> KelvoSettingsUserDefaults::string(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(QString::fromStdString(key));
    // An invalid variant means the key is absent, which callers can tell from a stored empty
    // string.
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}

void KelvoSettingsUserDefaults::setString(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings_->sync();
}

void KelvoSettingsUserDefaults::remove(const std::string& key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
}

std::optional<std::filesystem::path> KelvoSettingsUserDefaults::file() const
{
    std::lock_guard lock(mutex_);
    const QString name = settings_->fileName();
    if (name.isEmpty())
        return std::nullopt;
    return std::filesystem::path(name.toStdString());
}

} // namespace kelvo
