// Feeds arbitrary bytes to a terminal and lays out every row of both screens as the view does,
// paragraphs of soft-wrapped rows included: each layout covers exactly the terminal's columns,
// every visual cell lies on the row, and each visual column maps back to a logical one.
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/Terminal.h>

#include "FuzzSupport.h"

namespace {

class NullDelegate : public tervex::TerminalDelegate {
public:
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
};

void checkLayout(const tervex::BidiRowLayout& layout, std::int64_t cols)
{
    using kelvo::fuzz::require;
    require(std::int64_t(layout.logicalToVisualCol.size()) == cols, "the logical map covers every column");
    require(std::int64_t(layout.visualToLogicalCol.size()) == cols, "the visual map covers every column");
    std::int64_t width = 0;
    for (const tervex::BidiCell& cell : layout.visualCells) {
        require(cell.width >= 1 && cell.logicalCol >= 0 && cell.logicalCol + cell.width <= cols + 1,
            "a visual cell lies on its row");
        width += cell.width;
    }
    require(width <= cols + 1, "a row's visual cells fit its columns");
    for (const std::int64_t logical : layout.visualToLogicalCol)
        require(logical >= 0 && logical < cols, "a visual column maps back onto the row");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static NullDelegate delegate;
    tervex::TerminalOptions options;
    options.cols = 24;
    options.rows = 8;
    options.scrollback = 40;
    // Implicit bidi from the start, so that every input reaches the paragraph layout.
    options.initialBidiState.supportMode = tervex::BidiSupportMode::implicit;
    options.setMaximumBidiParagraphRows(size ? 1 + data[0] % 64 : 500);
    tervex::Terminal terminal(&delegate, options);
    terminal.silentLog = true;
    terminal.feed(std::span<const std::uint8_t>(data, size));

    for (tervex::Buffer* buffer : {terminal.normalBuffer.get(), terminal.altBuffer.get()}) {
        const std::int64_t rows = buffer->lines().count();
        const std::int64_t cols = buffer->cols();
        for (std::int64_t row = 0; row < rows; ++row) {
            for (const auto policy : {tervex::BidiHostPolicy::respectTerminal, tervex::BidiHostPolicy::legacyLeftToRight}) {
                if (const auto layout = tervex::TerminalBidi::layout(row, *buffer, cols, terminal, 1, policy))
                    checkLayout(*layout, cols);
            }
            const auto range = tervex::TerminalBidi::renderingDependencyRange({row, row}, *buffer,
                terminal.options.maximumBidiParagraphRows);
            kelvo::fuzz::require(range.lowerBound <= row && range.upperBound >= row && range.upperBound < rows,
                "a row's dependencies include it and stay in the ring");
        }
    }
    return 0;
}
