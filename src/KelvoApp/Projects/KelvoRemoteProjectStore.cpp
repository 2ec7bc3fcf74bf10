/*
 * Keeps each host's snapshot as one encoded document in the settings, normalising it both when
 * saving and when loading.
 */
#include <KelvoApp/Projects/KelvoRemoteProjectStore.h>

namespace kelvo {

KelvoRemoteProjectStore::KelvoRemoteProjectStore(std::shared_ptr<QSettings> defaults)
    : defaults_(std::move(defaults))
{
}

KelvoRemoteWorkspaceSnapshot KelvoRemoteProjectStore::load(const KelvoUUID& hostID) const
{
    QVariant stored = defaults_->value(key(hostID));
    // QVariant would convert a text value to bytes without complaint, so the type is checked
    // first.
    if (stored.typeId() != QMetaType::QByteArray)
        return {};
    QByteArray data = stored.toByteArray();
    auto snapshot = KelvoRemoteWorkspaceSnapshot::decode(std::string_view(data.constData(), std::size_t(data.size())));
    // The version has to be checked before normalized(), whose result always carries the current
    // one.
    if (!snapshot || snapshot->version > KelvoRemoteWorkspaceSnapshot::currentVersion)
        return {};
    return snapshot->normalized();
}

void KelvoRemoteProjectStore::save(const KelvoRemoteWorkspaceSnapshot& snapshot, const KelvoUUID& hostID)
{
    std::string document = snapshot.normalized().encoded();
    defaults_->setValue(key(hostID), QByteArray(document.data(), qsizetype(document.size())));
}

// The id's letter case is part of the key: changing it would orphan stored documents.
QString KelvoRemoteProjectStore::key(const KelvoUUID& hostID) const
{
    return keyPrefix_ + QString::fromStdString(hostID.lowercaseText());
}

} // namespace kelvo
