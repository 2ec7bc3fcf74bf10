#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "terminal_state_v2.pb.h"

namespace kelvo {

// The rules that state and history page validation share: the style and hyperlink tables,
// styles, colours, the cells of one row and anchors. Each rule is one require() in a fixed
// order; the first that fails throws KelvoTerminalStateV2ValidationError.
//
// One instance serves one validation call, so that the call's cells reuse one grapheme
// segmenter; it is created on the first cell that needs it.
class KelvoTerminalStateV2Checks {
public:
    using Styles = google::protobuf::RepeatedPtrField<terminal::v2::Style>;
    using Hyperlinks = google::protobuf::RepeatedPtrField<terminal::v2::Hyperlink>;
    using Cells = google::protobuf::RepeatedPtrField<terminal::v2::Cell>;
    using StyleIDs = std::unordered_set<std::uint32_t>;
    using HyperlinkIDs = std::unordered_set<std::uint64_t>;

    struct Tables {
        StyleIDs styleIDs;
        HyperlinkIDs hyperlinkIDs;
    };

    KelvoTerminalStateV2Checks();
    ~KelvoTerminalStateV2Checks();
    KelvoTerminalStateV2Checks(const KelvoTerminalStateV2Checks&) = delete;
    KelvoTerminalStateV2Checks& operator=(const KelvoTerminalStateV2Checks&) = delete;

    static void require(bool condition, std::string_view message)
    {
        if (!condition) [[unlikely]] {
            fail(message);
        }
    }
    [[noreturn]] static void fail(std::string_view message);

    static Tables validatedTables(const Styles& styles, const Hyperlinks& hyperlinks);
    static void validateStyle(const terminal::v2::Style& style);
    static void validateColor(const terminal::v2::Color& color);

    // Adds the row's cells to cellCount, which spans every row of one state or page, and
    // rejects the row as a whole when the total passes the limit.
    void validateCells(const Cells& cells, std::uint32_t cols, const StyleIDs& styleIDs,
        const HyperlinkIDs& hyperlinkIDs, std::int64_t& cellCount);

    static const terminal::v2::Anchor& validatedAnchor(const terminal::v2::Anchor& anchor, std::string_view name);

    // Line first, then offset; unknown fields play no part.
    static std::strong_ordering compare(const terminal::v2::Anchor& a, const terminal::v2::Anchor& b);

private:
    bool isOneGrapheme(const std::string& text);

    class Segmenter;
    std::unique_ptr<Segmenter> segmenter_;
};

} // namespace kelvo
