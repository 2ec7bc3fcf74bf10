/*
 * Tools for driving a Terminal in a test and reading back what it did. One delegate turns
 * callbacks into strings and bytes that can be compared with an expected list, and a scheduler
 * holds timed work until the test moves its clock by hand. The free functions build options and
 * read text and cells counted from the buffer's yBase. A test can feed the same bytes in two ways
 * and compare the two screenDump strings.
 */
#pragma once

#include <Tervex/Terminal/Terminal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tervex::testing {

// Records the delegate calls a terminal makes, in order, and the bytes it sends.
class RecordingDelegate : public TerminalDelegate {
public:
    std::vector<std::string> calls;
    // The data of successive sends is joined without separators; only the number of "send" entries
    // in `calls` tells how many there were.
    std::string sent;

    void send(Terminal&, std::span<const std::uint8_t> data) override
    {
        calls.push_back("send");
        sent.append(data.begin(), data.end());
    }
    void bell(Terminal&) override { calls.push_back("bell"); }
    void linefeed(Terminal&) override { }
    void scrolled(Terminal&, std::int64_t yDisp) override
    {
        if (recordsScrolls)
            scrolls.push_back(yDisp);
    }
    void bufferActivated(Terminal&) override { calls.push_back("bufferActivated"); }
    void mouseModeChanged(Terminal&) override { calls.push_back("mouseModeChanged"); }
    void synchronizedOutputChanged(Terminal&, bool active) override
    {
        calls.push_back(active ? "synchronizedOutput:on" : "synchronizedOutput:off");
    }
    void colorChanged(Terminal&, std::optional<std::int64_t> idx) override
    {
        // Tests whether an index is present, not its value: index 0 gives "colorChanged:0", no
        // index gives the bare name.
        calls.push_back(idx ? "colorChanged:" + std::to_string(*idx) : "colorChanged");
    }
    void cursorStyleChanged(Terminal&, CursorStyle style) override { calls.push_back("cursorStyleChanged:" + std::string(tagName(style))); }
    void setTerminalTitle(Terminal&, const std::string& title) override { calls.push_back("title:" + title); }
    void setCursorColor(Terminal& source, const std::optional<Color>& color) override
    {
        calls.push_back(color ? "cursorColor" : "cursorColor:reset");
        // The one override here that also runs the base class's handling, so recording does not
        // replace it.
        TerminalDelegate::setCursorColor(source, color);
    }
    void showCursor(Terminal&) override { calls.push_back("showCursor"); }
    void hideCursor(Terminal&) override { calls.push_back("hideCursor"); }

    std::vector<std::int64_t> scrolls;
    // Off where a flood of scrolls is measured: the list is the test's memory, not the engine's.
    bool recordsScrolls = true;
};

// Timers that run only when the test advances the clock.
class ManualScheduler : public Scheduler {
public:
    Token scheduleAfter(std::chrono::duration<double> delay, std::function<void()> work) override
    {
        Token token = ++next_;
        // Stores an absolute due time: at clock 2, a delay of 0.5 is due at 2.5.
        pending_[token] = {now_ + delay.count(), std::move(work)};
        return token;
    }
    void cancel(Token token) override { pending_.erase(token); }

    // Runs due work in token order, which is the order of scheduling. The clock moves first, so
    // work run by advance(5) from 0 that asks for a delay of 1 is due at 6.
    void advance(double seconds)
    {
        now_ += seconds;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.first <= now_) {
                auto work = std::move(it->second.second);
                // The entry is gone before its work runs, so pendingCount() no longer counts it,
                // and work may schedule more: inserting into a std::map leaves `it` valid.
                it = pending_.erase(it);
                work();
            } else {
                ++it;
            }
        }
    }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    Token next_ = 0;
    double now_ = 0;
    std::map<Token, std::pair<double, std::function<void()>>> pending_;
};

inline TerminalOptions sized(std::int64_t cols, std::int64_t rows, std::int64_t scrollback = 500)
{
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.scrollback = scrollback;
    return options;
}

inline std::string rowText(Terminal& terminal, std::int64_t screenRow)
{
    Buffer& buffer = *terminal.buffer;
    return buffer.translateBufferLineToString(buffer.yBase() + screenRow, true);
}

inline const CharData& cellAt(Terminal& terminal, std::int64_t col, std::int64_t screenRow)
{
    Buffer& buffer = *terminal.buffer;
    return buffer.lines()[buffer.yBase() + screenRow][col];
}

// Everything a feed leaves behind that another feed of the same bytes must match.
inline std::string screenDump(Terminal& terminal)
{
    std::string dump;
    // Both buffers are dumped whichever is active, so a difference on the hidden one shows too.
    for (Buffer* buffer : {terminal.normalBuffer.get(), terminal.altBuffer.get()}) {
        dump += "cursor " + std::to_string(buffer->x()) + "," + std::to_string(buffer->y()) + " base " + std::to_string(buffer->yBase())
            + "\n";
        for (std::int64_t row = 0; row < buffer->lines().count(); ++row) {
            const BufferLine& line = buffer->lines()[row];
            for (std::int64_t col = 0; col < line.count(); ++col) {
                const CharData& cell = line[col];
                // Cluster keys are handles given out in first-seen order; the cluster is what shows.
                if (cell.code > CharData::maxRune)
                    for (char32_t c : terminal.getCharacter(cell))
                        dump += "U+" + std::to_string(std::uint32_t(c));
                else
                    dump += std::to_string(cell.code);
                dump += ":" + std::to_string(cell.width) + ":" + cell.attribute.toSgr() + " ";
            }
            dump += line.isWrapped() ? "w\n" : "\n";
        }
    }
    dump += "title " + terminal.terminalTitle + "\n";
    return dump;
}

} // namespace tervex::testing
