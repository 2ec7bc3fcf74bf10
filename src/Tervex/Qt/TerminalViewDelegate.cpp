/*
 * Default answers of a view's delegate: the bell beeps, clipboard copies and iTermContent bytes
 * are dropped, and a clipboard read yields nothing.
 */
#include <Tervex/Qt/TerminalViewDelegate.h>

#include <QApplication>

namespace tervex {

TerminalViewDelegate::TerminalViewDelegate()
    : slot_(std::make_shared<TerminalViewDelegate*>(this))
{
}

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

void TerminalViewDelegate::iTermContent(TerminalView&, std::span<const std::uint8_t>) { }

} // namespace tervex
