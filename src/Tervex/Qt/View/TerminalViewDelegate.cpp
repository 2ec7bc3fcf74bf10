/*
 * Gives the delegate's optional calls their default behaviour: a beep, link opening, replies sent
 * as ordinary data and an empty clipboard read, while clipboard writes and iTerm content are
 * ignored.
 */
#include <Tervex/Qt/View/TerminalViewDelegate.h>

#include <Tervex/Qt/Support/DefaultLinkOpener.h>

#include <QApplication>

namespace tervex {

TerminalViewDelegate::TerminalViewDelegate()
    : slot_(std::make_shared<TerminalViewDelegate*>(this))
{
}

// Views share the slot, not the delegate, so nulling it here makes each copy of handle() read as
// absent.
TerminalViewDelegate::~TerminalViewDelegate()
{
    *slot_ = nullptr;
}

void TerminalViewDelegate::bell(TerminalView&)
{
    QApplication::beep();
}

void TerminalViewDelegate::clipboardCopy(TerminalView&, const std::vector<std::uint8_t>&) { }

std::optional<std::vector<std::uint8_t>> TerminalViewDelegate::clipboardRead(TerminalView&)
{
    return std::nullopt;
}

void TerminalViewDelegate::requestOpenLink(TerminalView&, const std::string& link, const std::map<std::string, std::string>&)
{
    openDefaultLink(link);
}

void TerminalViewDelegate::sendReply(TerminalView& source, std::span<const std::uint8_t> data)
{
    send(source, data);
}

void TerminalViewDelegate::iTermContent(TerminalView&, std::span<const std::uint8_t>) { }

} // namespace tervex
