/*
 * Joins a child process to a terminal engine without a view, acting as delegate of both. Child
 * output arrives in dataReceived and is fed to the engine; bytes the engine sends come back
 * through the delegate overload of send and go to the child. Input from the caller takes two ways:
 * a copy is posted to the queue for the engine, and the bytes go straight to the process.
 */
#include <Tervex/Process/HeadlessTerminal.h>

#include <algorithm>

namespace tervex {

namespace {
unsigned short clampToWinsize(std::int64_t value)
{
    // An out-of-range count is pinned, since a plain cast would wrap: 65536 would become 0.
    return static_cast<unsigned short>(std::clamp<std::int64_t>(value, 0, 65535));
}
} // namespace

HeadlessTerminal::HeadlessTerminal(std::shared_ptr<DispatchQueue> queue, TerminalOptions options,
    std::function<void(std::optional<std::int32_t>)> onEnd_)
    : onEnd(std::move(onEnd_))
    , queue_(std::move(queue))
    , self_(std::make_shared<HeadlessTerminal*>(this))
{
    // The terminal receives a raw pointer to the scheduler, so the scheduler must exist first; the
    // destructor resets the terminal while scheduler_ is still alive.
    scheduler_ = std::make_unique<QueueScheduler>(queue_ ? queue_ : DispatchQueue::main());
    terminal = std::make_unique<Terminal>(this, std::move(options), scheduler_.get());
    process = std::make_unique<LocalProcess>(this, queue_);
}

HeadlessTerminal::~HeadlessTerminal()
{
    // The process goes first, so that nothing it delivers reaches a terminal being destroyed.
    self_.reset();
    process.reset();
    terminal.reset();
}

void HeadlessTerminal::send(std::span<const std::uint8_t> data)
{
    // Shell integration sees the input on the terminal's queue; the write does not wait for it.
    auto queue = queue_ ? queue_ : DispatchQueue::main();
    // The span may end with this call, so the block owns a copy.
    queue->async([self = std::weak_ptr(self_), bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
        if (auto alive = self.lock())
            (*alive)->terminal->registerUserInput(bytes);
    });
    process->send(data);
}

void HeadlessTerminal::send(const std::string& text)
{
    send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void HeadlessTerminal::changeScrollback(std::optional<std::int64_t> lines)
{
    terminal->changeScrollback(lines);
}

void HeadlessTerminal::send(Terminal&, std::span<const std::uint8_t> data)
{
    process->send(data);
}

void HeadlessTerminal::mouseModeChanged(Terminal&) { }

void HeadlessTerminal::hostCurrentDirectoryUpdated(Terminal& source)
{
    dir = source.hostCurrentDirectory;
}

void HeadlessTerminal::createImageFromBitmap(Terminal&, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height)
{
    images.push_back({bytes, width, height});
}

void HeadlessTerminal::processTerminated(LocalProcess&, std::optional<std::int32_t> exitCode)
{
    if (onEnd)
        onEnd(exitCode);
}

void HeadlessTerminal::dataReceived(std::span<const std::uint8_t> slice)
{
    terminal->feed(slice);
}

winsize HeadlessTerminal::getWindowSize()
{
    return winsize{clampToWinsize(terminal->rows), clampToWinsize(terminal->cols), pixelSize, pixelSize};
}

} // namespace tervex
