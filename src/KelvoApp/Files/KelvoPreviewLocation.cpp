/*
 * Builds the local path of a remote file's preview: the host and a hash of the remote path pick
 * the folder, so equal names from different remote folders do not collide, and fileName cleans the
 * last part.
 */
#include <KelvoApp/Files/KelvoPreviewLocation.h>

#include <KelvoApp/Files/KelvoLocalPlacement.h>
#include <KelvoCore/Support/KelvoFileDigest.h>
#include <KelvoCore/Support/KelvoXDGPaths.h>

namespace kelvo {
namespace {

std::string lowerHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // 0xA7 gives 'a', then '7'.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace

std::string KelvoPreviewLocation::fileName(const KelvoRemoteFile& file)
{
    std::string name = file.name();
    for (char& c : name) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as
        // below 0x20 without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F)
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        return "Preview";
    return name;
}

std::filesystem::path KelvoPreviewLocation::previewCacheURL(const KelvoRemoteFile& file, const KelvoUUID& hostID)
{
    const std::filesystem::path folder = xdgCacheHome() / "Kelvo" / "RemotePreviews" / hostID.lowercaseText()
        / lowerHex(KelvoFileDigest::sha256(file.path));
    createPrivateFolders(folder, "creating");
    return folder / fileName(file);
}

} // namespace kelvo
