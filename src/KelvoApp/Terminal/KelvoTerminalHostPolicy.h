#pragma once

#include <KelvoCore/Attachment/KelvoTerminalEvent.h>

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvo {

// What a remote terminal may do to this machine: which of its links open, and which of its
// clipboard writes reach the local clipboard. Refusals are silent.
class KelvoTerminalHostPolicy {
public:
    KelvoTerminalHostPolicy() = delete;

    static constexpr std::size_t maximumClipboardBytes = 262144;

    // The URL to open for a link text from the terminal (UTF-8), or none: only web links with
    // a host and mail links, at most 8192 bytes, without control or format characters.
    static std::optional<QUrl> linkURL(std::string_view text);

    // Puts the text on the general clipboard, or clears it when the contents are absent. The
    // primary selection, more than maximumClipboardBytes and text that is no valid UTF-8 are
    // ignored and leave the clipboard as it was.
    static void writeClipboard(KelvoClipboardSelection selection, const std::optional<std::vector<std::uint8_t>>& contents);
};

} // namespace kelvo
