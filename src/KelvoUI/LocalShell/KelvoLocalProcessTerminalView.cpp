#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>

#include <KelvoApp/LocalShell/KelvoShellPathEscaping.h>

#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace kelvo {

namespace {

std::vector<std::string> droppedFilePaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

KelvoLocalProcessTerminalView::KelvoLocalProcessTerminalView(const std::optional<QFont>& font, QWidget* parent)
    : tervex::TerminalView(QRect(), font, parent)
    , process_(std::make_unique<tervex::LocalProcess>(static_cast<tervex::LocalProcessDelegate*>(this)))
{
    setTerminalDelegate(static_cast<tervex::TerminalViewDelegate*>(this));
    setAcceptDrops(true);
}

KelvoLocalProcessTerminalView::~KelvoLocalProcessTerminalView()
{
    process_->setDelegate(nullptr);
    process_->terminate();
}

bool KelvoLocalProcessTerminalView::startProcess(const std::string& executable, const std::vector<std::string>& args,
    const std::vector<std::string>& environment, const std::optional<std::string>& currentDirectory)
{
    return process_->startProcess(executable, args, environment, std::nullopt, currentDirectory);
}

void KelvoLocalProcessTerminalView::terminate()
{
    process_->terminate();
}

bool KelvoLocalProcessTerminalView::renderingActive() const
{
    return window() && isVisible();
}

bool KelvoLocalProcessTerminalView::insertDroppedPaths(const std::vector<std::string>& paths)
{
    if (paths.empty() || !process_->running())
        return false;
    const std::string line = KelvoShellPathEscaping::commandLine(paths);
    // A shell in bracketed-paste mode takes the paths as pasted text, never as typed commands.
    if (getTerminal().bracketedPasteMode) {
        process_->send(bytesOf("\x1b[200~"));
        process_->send(bytesOf(line));
        process_->send(bytesOf("\x1b[201~"));
    } else {
        process_->send(bytesOf(line));
    }
    setFocus();
    return true;
}

void KelvoLocalProcessTerminalView::showEvent(QShowEvent* event)
{
    tervex::TerminalView::showEvent(event);
    update();
}

void KelvoLocalProcessTerminalView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedFilePaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void KelvoLocalProcessTerminalView::dropEvent(QDropEvent* event)
{
    if (insertDroppedPaths(droppedFilePaths(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void KelvoLocalProcessTerminalView::processTerminated(tervex::LocalProcess&, std::optional<std::int32_t> exitCode)
{
    emit processTerminated(exitCode ? std::optional<int>(*exitCode) : std::nullopt);
}

void KelvoLocalProcessTerminalView::dataReceived(std::span<const std::uint8_t> slice)
{
    getTerminal().feed(tervex::Terminal::Bytes(slice));
    if (renderingActive())
        queuePendingDisplay();
}

winsize KelvoLocalProcessTerminalView::getWindowSize()
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(getTerminal().cols);
    size.ws_row = static_cast<unsigned short>(getTerminal().rows);
    if (cellDimension()) {
        size.ws_xpixel = static_cast<unsigned short>(cellDimension()->width() * double(size.ws_col));
        size.ws_ypixel = static_cast<unsigned short>(cellDimension()->height() * double(size.ws_row));
    }
    return size;
}

void KelvoLocalProcessTerminalView::sizeChanged(tervex::TerminalView&, std::int64_t, std::int64_t)
{
    if (process_->running())
        tervex::PseudoTerminalHelpers::setWinSize(process_->childfd(), getWindowSize());
}

void KelvoLocalProcessTerminalView::setTerminalTitle(tervex::TerminalView&, const std::string& title)
{
    emit terminalTitleChanged(QString::fromStdString(title));
}

void KelvoLocalProcessTerminalView::hostCurrentDirectoryUpdate(
    tervex::TerminalView&, const std::optional<std::string>& directory)
{
    emit currentDirectoryChanged(directory);
}

void KelvoLocalProcessTerminalView::send(tervex::TerminalView&, std::span<const std::uint8_t> data)
{
    process_->send(data);
}

void KelvoLocalProcessTerminalView::scrolled(tervex::TerminalView&, double) { }

void KelvoLocalProcessTerminalView::rangeChanged(tervex::TerminalView&, std::int64_t, std::int64_t) { }

std::optional<std::vector<std::uint8_t>> KelvoLocalProcessTerminalView::clipboardRead(tervex::TerminalView&)
{
    return std::nullopt;
}

void KelvoLocalProcessTerminalView::setTerminalTitle(tervex::Terminal&, const std::string& title)
{
    setTerminalTitle(static_cast<tervex::TerminalView&>(*this), title);
}

std::optional<std::vector<std::uint8_t>> KelvoLocalProcessTerminalView::clipboardRead(tervex::Terminal&)
{
    return std::nullopt;
}

} // namespace kelvo
