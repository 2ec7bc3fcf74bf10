/*
 * Joins a terminal view to a program running on a local pseudo-terminal by acting as delegate to
 * both. Input and terminal replies go from the view to the process, and output comes back through
 * dataReceived into feed. Titles, directory changes, resizes and the exit are passed on to
 * processDelegate when one is set. Both constructors end in setupProcess, so the process object
 * exists before startProcess can be called.
 */
#include <Tervex/Qt/Process/LocalProcessTerminalView.h>

#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>

namespace tervex {

LocalProcessTerminalView::LocalProcessTerminalView(QWidget* parent)
    : TerminalView(parent)
{
    setupProcess();
}

LocalProcessTerminalView::LocalProcessTerminalView(const QRect& frame, const std::optional<QFont>& font,
    const TerminalOptions& options, QWidget* parent)
    : TerminalView(frame, font, options, parent)
{
    setupProcess();
}

// The process goes first, so that nothing it delivers reaches a view being destroyed.
LocalProcessTerminalView::~LocalProcessTerminalView()
{
    process.reset();
}

void LocalProcessTerminalView::setupProcess()
{
    // Images handed over in files and shared memory are this user's own: the program runs here.
    getTerminal().options.allowKittyFileMedia = true;
    setTerminalDelegate(this);
    process = std::make_unique<LocalProcess>(this, nullptr);
}

void LocalProcessTerminalView::startProcess(const std::string& executable, const std::vector<std::string>& args,
    const std::optional<std::vector<std::string>>& environment, const std::optional<std::string>& execName,
    const std::optional<std::string>& currentDirectory)
{
    process->startProcess(executable, args, environment, execName, currentDirectory);
}

void LocalProcessTerminalView::terminate()
{
    process->terminate();
}

void LocalProcessTerminalView::setHostLogging(const std::optional<std::string>& directory)
{
    process->setHostLogging(directory);
}

void LocalProcessTerminalView::sizeChanged(TerminalView&, std::int64_t newCols, std::int64_t newRows)
{
    // Without a running program there is no pseudo-terminal to resize, and the owner is not told
    // of the change either.
    if (!process->running())
        return;
    // The size is built afresh from the terminal because the pseudo-terminal also takes pixel
    // sizes, which the arguments lack.
    PseudoTerminalHelpers::setWinSize(process->childfd(), getWindowSize());
    if (processDelegate)
        processDelegate->sizeChanged(*this, newCols, newRows);
}

void LocalProcessTerminalView::setTerminalTitle(TerminalView&, const std::string& title)
{
    if (processDelegate)
        processDelegate->setTerminalTitle(*this, title);
}

void LocalProcessTerminalView::hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory)
{
    if (processDelegate)
        processDelegate->hostCurrentDirectoryUpdate(source, directory);
}

void LocalProcessTerminalView::send(TerminalView&, std::span<const std::uint8_t> data)
{
    process->send(data);
}

void LocalProcessTerminalView::sendReply(TerminalView&, std::span<const std::uint8_t> data)
{
    process->sendReply(data);
}

void LocalProcessTerminalView::clipboardCopy(TerminalView&, const std::vector<std::uint8_t>& content)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work on conversion to QString, so the type must be spelled out here for
    // hasError to see the result. Stateless makes a sequence cut off at the end an error too.
    const QString text = decoder.decode(QByteArrayView(content.data(), qsizetype(content.size())));
    // Content that is not valid UTF-8 leaves the clipboard as it was.
    if (decoder.hasError())
        return;
    QGuiApplication::clipboard()->setText(text);
}

std::optional<std::vector<std::uint8_t>> LocalProcessTerminalView::clipboardRead(TerminalView&)
{
    const QString text = QGuiApplication::clipboard()->text();
    // A null string means the clipboard holds no text, which differs from empty text: that returns
    // an empty vector.
    if (text.isNull())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

void LocalProcessTerminalView::processTerminated(LocalProcess&, std::optional<std::int32_t> exitCode)
{
    if (processDelegate)
        processDelegate->processTerminated(*this, exitCode);
}

void LocalProcessTerminalView::dataReceived(std::span<const std::uint8_t> slice)
{
    feed(slice);
}

// While this is true the process keeps its output back; heldOutputTaken later asks it to deliver
// what waited.
bool LocalProcessTerminalView::holdsOutput()
{
    return getTerminal().isWaitingForDecode();
}

void LocalProcessTerminalView::heldOutputTaken()
{
    // The pointer is null before setupProcess has run and while the destructor resets it, and the
    // base view may call this at such times.
    if (process)
        process->deliverWaitingOutput();
}

// Fills rows, columns, then width and height in device pixels. For 80 by 24 cells of 8 by 16 at
// scale 2 that is 24, 80, 1280, 768. The pixel sizes are 0 while the cell size is unknown.
winsize LocalProcessTerminalView::getWindowSize()
{
    const double scale = backingScaleFactor();
    const double w = cellDimension() ? cellDimension()->width() : 0;
    const double h = cellDimension() ? cellDimension()->height() : 0;
    const Terminal& terminal = getTerminal();
    // The fields are 16 bits wide, and casting a double outside their range would be undefined.
    const auto clamp16 = [](double value) { return static_cast<unsigned short>(std::clamp(value, 0.0, 65535.0)); };
    return winsize{clamp16(double(terminal.rows)), clamp16(double(terminal.cols)), clamp16(w * double(terminal.cols) * scale),
        clamp16(h * double(terminal.rows) * scale)};
}

} // namespace tervex
