#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <KelvoApp/Terminal/KelvoTerminalHostPolicy.h>

namespace kelvo {

KelvoNativeTerminalView::KelvoNativeTerminalView(const std::optional<QFont>& font, QWidget* parent)
    : tervex::TerminalView(QRect(), font, parent)
{
}

void KelvoNativeTerminalView::feedOutput(std::span<const std::uint8_t> bytes)
{
    getTerminal().feed(tervex::Terminal::Bytes(bytes));
    if (isVisible())
        queuePendingDisplay();
}

void KelvoNativeTerminalView::setTerminalTitle(tervex::Terminal&, const std::string& title)
{
    emit terminalTitleChanged(QString::fromStdString(title));
}

void KelvoNativeTerminalView::clipboardCopy(tervex::Terminal&, const std::vector<std::uint8_t>& content)
{
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::clipboard, content);
}

std::optional<std::vector<std::uint8_t>> KelvoNativeTerminalView::clipboardRead(tervex::Terminal&)
{
    return std::nullopt;
}

} // namespace kelvo
