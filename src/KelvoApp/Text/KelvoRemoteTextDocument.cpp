#include <KelvoApp/Text/KelvoRemoteTextDocument.h>

namespace kelvo {
namespace {

// What a string holds beside itself: nothing while its text fits inside it.
std::int64_t storageOf(const std::string& text)
{
    static const std::size_t inside = std::string().capacity();
    return text.capacity() > inside ? static_cast<std::int64_t>(text.capacity()) + 1 : 0;
}

} // namespace

std::int64_t KelvoRemoteTextDocument::heldBytes() const
{
    std::int64_t bytes = sizeof(*this) + static_cast<std::int64_t>(lines.capacity() * sizeof(std::string));
    for (const auto& line : lines)
        bytes += storageOf(line);
    return bytes + storageOf(version) + storageOf(encodingName);
}

} // namespace kelvo
