/*
 * Lets tests feed control sequences to a terminal and look at what comes out. CommandTerminal
 * passes its CommandRecorder to the Terminal as delegate, so each question the terminal asks is
 * answered from the recorder's fields, and each event it reports is stored there. Answers must be
 * set before feeding the sequence that asks for them. Bytes sent back collect in the recorder
 * until reply() takes them.
 */
#pragma once

#include <Tervex/Terminal/OscPayloads.h>
#include <Tervex/Terminal/Terminal.h>
#include <Tervex/Terminal/WindowManipulationCommand.h>

#include "TerminalTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tervex::testing {

// Answers the questions the control sequences ask, as configured, and records the rest.
class CommandRecorder : public RecordingDelegate {
public:
    bool trusted = true;
    // While this is empty, a clipboard read finds nothing to return.
    std::optional<std::vector<std::uint8_t>> clipboard;
    std::vector<std::vector<std::uint8_t>> copies;
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSize;
    // The same answer is returned for every window command until a test changes it.
    std::optional<std::vector<std::uint8_t>> windowAnswer;
    std::vector<WindowManipulationCommand> windowCommands;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<ProgressReport> progress;
    std::vector<std::string> inlineContent;
    struct Image {
        std::vector<std::uint8_t> data;
        ImageSizeRequest width, height;
        bool preserveAspectRatio;
    };
    std::vector<Image> images;
    int directoryUpdates = 0;
    int documentUpdates = 0;
    // When unset, getColors falls back to the base delegate's answer.
    std::optional<std::pair<Color, Color>> colors;
    std::vector<std::string> iconTitles;

    bool isProcessTrusted(Terminal&) override { return trusted; }
    std::optional<std::vector<std::uint8_t>> clipboardRead(Terminal&) override { return clipboard; }
    void clipboardCopy(Terminal&, const std::vector<std::uint8_t>& content) override { copies.push_back(content); }
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(Terminal&) override { return cellSize; }
    std::optional<std::vector<std::uint8_t>> windowCommand(Terminal&, const WindowManipulationCommand& command) override
    {
        windowCommands.push_back(command);
        return windowAnswer;
    }
    void notify(Terminal&, const std::string& title, const std::string& body) override { notifications.emplace_back(title, body); }
    void progressReport(Terminal&, const ProgressReport& report) override { progress.push_back(report); }
    void iTermContent(Terminal&, std::span<const std::uint8_t> content) override { inlineContent.emplace_back(content.begin(), content.end()); }
    void createImage(Terminal&, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width, const ImageSizeRequest& height,
        bool preserveAspectRatio) override
    {
        images.push_back({data, width, height, preserveAspectRatio});
    }
    void hostCurrentDirectoryUpdated(Terminal&) override { ++directoryUpdates; }
    void hostCurrentDocumentUpdated(Terminal&) override { ++documentUpdates; }
    std::pair<Color, Color> getColors(Terminal& source) override { return colors ? *colors : TerminalDelegate::getColors(source); }
    void setTerminalIconTitle(Terminal&, const std::string& title) override { iconTitles.push_back(title); }
};

// A terminal with a recorder, fed text; `reply()` takes what it sent since the last call.
struct CommandTerminal {
    explicit CommandTerminal(std::int64_t cols = 80, std::int64_t rows = 24, std::int64_t scrollback = 500)
        : terminal(&recorder, sized(cols, rows, scrollback))
    {
        // Keeps log lines out of the test output; a test that checks the log turns this off again.
        terminal.silentLog = true;
    }

    CommandTerminal& feed(std::string_view text)
    {
        terminal.feed(text);
        return *this;
    }
    std::string reply()
    {
        std::string out = std::move(recorder.sent);
        // A moved-from string has unspecified contents, so it is cleared before more replies are
        // appended.
        recorder.sent.clear();
        return out;
    }
    // Column first, then the row within the visible screen.
    std::pair<std::int64_t, std::int64_t> cursor() const { return {terminal.buffer->x(), terminal.buffer->y()}; }
    // The row's text with empty cells read as blanks, trailing blanks dropped.
    std::string row(std::int64_t r)
    {
        auto& b = *terminal.buffer;
        std::string text = b.translateBufferLineToString(b.yBase() + r, false, 0, -1, true);
        std::replace(text.begin(), text.end(), '\0', ' ');
        // For a blank row find_last_not_of returns npos, and adding 1 wraps it to 0, which gives
        // an empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    const CharData& cell(std::int64_t col, std::int64_t r) { return cellAt(terminal, col, r); }
    // Row 0 is the top of the visible screen, not of the scrollback, hence the yBase() offset.
    BufferLine& line(std::int64_t r) { return terminal.buffer->lines()[terminal.buffer->yBase() + r]; }

    // Declared before the terminal, so it exists before the terminal receives its address and is
    // destroyed after it.
    CommandRecorder recorder;
    Terminal terminal;
};

} // namespace tervex::testing
