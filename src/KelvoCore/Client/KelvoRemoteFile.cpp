/*
 * Implements the display name, path change, equality and hashing of the remote file types. Paths,
 * sizes and offsets compare exactly, while a change's kind and an upload's ID and state compare by
 * canonical Unicode equivalence.
 */
#include <KelvoCore/Client/KelvoRemoteFile.h>

#include <KelvoCore/Support/KelvoHashing.h>
#include <KelvoCore/Support/KelvoUnicode.h>
#include <Tervex/Support/UTF8.h>

namespace kelvo {

std::string KelvoRemoteFile::name() const { return tervex::utf8::replacingInvalid(nameBytes); }

KelvoRemoteFile KelvoRemoteFile::replacingPath(std::string newPath) const
{
    KelvoRemoteFile copy = *this;
    copy.path = std::move(newPath);
    return copy;
}

bool KelvoRemoteFileChange::operator==(const KelvoRemoteFileChange& other) const
{
    return path == other.path && KelvoUnicode::canonicallyEqual(kind, other.kind);
}

bool KelvoUploadStatus::operator==(const KelvoUploadStatus& other) const
{
    return KelvoUnicode::canonicallyEqual(transferID, other.transferID) && path == other.path && size == other.size && committedOffset == other.committedOffset && KelvoUnicode::canonicallyEqual(state, other.state);
}

} // namespace kelvo

std::size_t std::hash<kelvo::KelvoRemoteFile>::operator()(const kelvo::KelvoRemoteFile& file) const noexcept
{
    // The hash covers the same fields as the defaulted equality. A new field joins that equality
    // by itself but has to be added here by hand.
    std::size_t seed = 0;
    kelvo::hashCombine(seed, file.path);
    kelvo::hashCombine(seed, file.nameBytes);
    kelvo::hashCombine(seed, file.kind);
    kelvo::hashCombine(seed, file.size);
    kelvo::hashCombine(seed, file.mode);
    kelvo::hashCombine(seed, file.modifiedAt.time_since_epoch().count());
    return seed;
}

std::size_t std::hash<kelvo::KelvoRemoteFileChange>::operator()(
    const kelvo::KelvoRemoteFileChange& change) const noexcept
{
    std::size_t seed = 0;
    kelvo::hashCombine(seed, change.path);
    // Equal changes must hash alike, and raw bytes of canonically equivalent kinds could differ.
    kelvo::hashCombine(seed, kelvo::KelvoUnicode::canonicalForm(change.kind));
    return seed;
}
