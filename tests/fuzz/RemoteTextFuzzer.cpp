// Decodes a remote file's bytes the way the text cache does: a refusal is unsupportedEncoding
// or tooLarge; decoded lines are UTF-8 without line feeds, one more than the feeds in UTF-8.
#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>
#include <Tervex/Support/UTF8.h>

#include "FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        KelvoRemoteTextCache::validateSize(size);
        const KelvoRemoteTextCache::Decoded decoded = KelvoRemoteTextCache::decode(bytes);
        fuzz::require(!decoded.lines.empty(), "a decoded file has a line");
        for (const std::string& line : decoded.lines) {
            fuzz::require(line.find('\n') == std::string::npos, "lines hold no line feed");
            fuzz::require(tervex::utf8::isValid(line), "lines are UTF-8");
        }
        if (decoded.encodingName.starts_with("UTF-8")) {
            const auto feeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
            fuzz::require(decoded.lines.size() == feeds + 1, "every line feed ends a line");
        }
    } catch (const KelvoRemoteTextCacheError&) {
    }
    return 0;
}
