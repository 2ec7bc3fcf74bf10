#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

class TerminalView;

// How a terminal view reports to its owner. The view never keeps its owner alive: a destroyed
// delegate reads as absent, and every call is then skipped.
class TerminalViewDelegate {
public:
    TerminalViewDelegate();
    virtual ~TerminalViewDelegate();
    TerminalViewDelegate(const TerminalViewDelegate&) = delete;
    TerminalViewDelegate& operator=(const TerminalViewDelegate&) = delete;

    virtual void sizeChanged(TerminalView& source, std::int64_t newCols, std::int64_t newRows) = 0;
    virtual void setTerminalTitle(TerminalView& source, const std::string& title) = 0;
    virtual void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) = 0;
    virtual void send(TerminalView& source, std::span<const std::uint8_t> data) = 0;
    // The terminal's answer to a query in the output. An owner that queues what it sends may
    // bound the replies it holds and drop what does not fit; by default it goes as send does.
    virtual void sendReply(TerminalView& source, std::span<const std::uint8_t> data);
    virtual void scrolled(TerminalView& source, double position) = 0;
    virtual void bell(TerminalView& source);
    virtual void clipboardCopy(TerminalView& source, const std::vector<std::uint8_t>& content);
    virtual std::optional<std::vector<std::uint8_t>> clipboardRead(TerminalView& source);
    virtual void iTermContent(TerminalView& source, std::span<const std::uint8_t> content);
    virtual void rangeChanged(TerminalView& source, std::int64_t startY, std::int64_t endY) = 0;
    // A click asked to open a link; by default the safe desktop opener gets it.
    virtual void requestOpenLink(TerminalView& source, const std::string& link, const std::map<std::string, std::string>& params);

    // The slot a view reads its delegate through; it holds null once the delegate is gone.
    std::shared_ptr<TerminalViewDelegate* const> handle() const { return slot_; }

private:
    std::shared_ptr<TerminalViewDelegate*> slot_;
};

} // namespace tervex
