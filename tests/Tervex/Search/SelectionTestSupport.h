#pragma once

#include <Tervex/Terminal/Terminal.h>

#include "Tervex/Terminal/TerminalTestSupport.h"

#include <memory>
#include <string>

namespace tervex::testing {

// Counts the selection changes a terminal reports.
class SelectionDelegate : public TerminalDelegate {
public:
    int changes = 0;

    void send(Terminal&, std::span<const std::uint8_t>) override { }
    void selectionChanged(Terminal&) override { ++changes; }
};

// A terminal with a delegate, written to by cursor positioning; rows are screen rows, which are
// ring rows until the screen scrolls.
class SelectionTerminal {
public:
    explicit SelectionTerminal(std::int64_t cols = 80, std::int64_t rows = 24, std::int64_t scrollback = 500)
        : terminal(&delegate, sized(cols, rows, scrollback))
    {
    }

    void write(std::int64_t col, std::int64_t row, const std::string& text)
    {
        terminal.feed("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H" + text);
    }

    SelectionDelegate delegate;
    Terminal terminal;
};

} // namespace tervex::testing
