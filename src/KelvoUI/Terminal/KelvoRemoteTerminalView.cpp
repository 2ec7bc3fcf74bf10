/*
 * Sits between one bridge and the native terminal view it creates. Output, states, grid sizes and
 * the read-only switch come from the bridge and go down to the view. Typed data, replies, resizes,
 * scrolling and links come back through the delegate methods; titles, refused input and drained
 * output come back through a signal and two callbacks. A parent widget may delete the view first,
 * after which the bridge's calls do nothing or return empty values.
 */
#include <KelvoUI/Terminal/KelvoRemoteTerminalView.h>

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

namespace kelvo {

KelvoRemoteTerminalView::KelvoRemoteTerminalView(KelvoTerminalBridge& bridge, std::int64_t columns, std::int64_t rows)
    : bridge_(bridge)
{
    tervex::TerminalOptions options;
    options.cols = columns;
    options.rows = rows;
    // The view starts without a parent; whoever shows the widget gives it one.
    view_ = new KelvoNativeTerminalView(initialTerminalFont(), options);
    // view_ has to be set by now, or this call would return without doing anything. The callbacks
    // and the delegate are attached only afterwards, so nothing the view reports while it is being
    // styled reaches the bridge.
    applyCurrentAppearance();
    view_->readOnlyInputAttempted = [this] { bridge_.inputRefused(); };
    // The view is both sender and context, and the destructor deletes it, so the captured this is
    // not called after this object has gone.
    QObject::connect(view_, &KelvoNativeTerminalView::terminalTitleChanged, view_,
        [this](const QString& title) { bridge_.setTerminalTitle(title.toStdString()); });
    view_->heldOutputDrained = [this] { bridge_.heldOutputTaken(); };
    view_->setTerminalDelegate(this);
}

KelvoRemoteTerminalView::~KelvoRemoteTerminalView()
{
    // The pointer is null if a parent has already deleted the view, and deleting null does
    // nothing. A view that still has a parent is removed from it by the delete.
    delete view_.data();
}

KelvoTerminalBridgeViewFactory KelvoRemoteTerminalView::factory()
{
    return [](KelvoTerminalBridge& bridge, std::int64_t columns, std::int64_t rows) {
        return std::make_unique<KelvoRemoteTerminalView>(bridge, columns, rows);
    };
}

QWidget* KelvoRemoteTerminalView::widget() { return view_; }

void KelvoRemoteTerminalView::feed(std::string_view bytes)
{
    // The characters are only viewed as unsigned bytes here, not copied, so the caller's buffer
    // has to last until feedOutput returns.
    if (view_)
        view_->feedOutput(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::size_t KelvoRemoteTerminalView::heldOutputBytes() const
{
    return view_ ? view_->heldOutputBytes() : 0;
}

void KelvoRemoteTerminalView::resizeTerminal(std::int64_t columns, std::int64_t rows)
{
    // Sets the grid of the terminal itself in columns and rows, not the widget's size in pixels.
    if (view_)
        view_->getTerminal().resize(columns, rows);
}

void KelvoRemoteTerminalView::setAcceptsUserInput(bool accepts)
{
    if (view_)
        view_->setReadOnly(!accepts);
}

void KelvoRemoteTerminalView::applyCurrentAppearance()
{
    if (view_)
        applyTerminalPreferences(KelvoTerminalPreferences::shared(), *view_);
}

void KelvoRemoteTerminalView::importState(const tervex::TerminalStateImport& state)
{
    if (view_)
        view_->importOutputState(state);
}

KelvoTerminalBridgeView::Viewport KelvoRemoteTerminalView::importedDisplayViewport() const
{
    if (!view_)
        return {};
    const auto viewport = view_->importedDisplayViewport();
    return {viewport.row, viewport.followsOutput};
}

void KelvoRemoteTerminalView::sizeChanged(tervex::TerminalView& source, std::int64_t newCols, std::int64_t newRows)
{
    // The cell size may be unknown; the bridge then gets 0 by 0 pixels along with the new grid.
    const auto cell = source.cellSizeInPixels(source.getTerminal());
    bridge_.sizeChanged(newCols, newRows, cell ? cell->first : 0, cell ? cell->second : 0);
}

// Titles reach the bridge through the native view's signal.
void KelvoRemoteTerminalView::setTerminalTitle(tervex::TerminalView&, const std::string&) { }

void KelvoRemoteTerminalView::hostCurrentDirectoryUpdate(tervex::TerminalView&, const std::optional<std::string>&) { }

void KelvoRemoteTerminalView::send(tervex::TerminalView&, std::span<const std::uint8_t> data)
{
    // The span is copied into a string of its own with an explicit length, so zero bytes in the
    // data are kept.
    bridge_.sendFromView(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
}

void KelvoRemoteTerminalView::sendReply(tervex::TerminalView&, std::span<const std::uint8_t> data)
{
    // Replies have their own bridge call, which keeps them apart from the user's typing.
    bridge_.sendReplyFromView(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
}

void KelvoRemoteTerminalView::scrolled(tervex::TerminalView&, double) { bridge_.scrolled(); }

// The native view writes the clipboard through the host policy itself.
void KelvoRemoteTerminalView::clipboardCopy(tervex::TerminalView&, const std::vector<std::uint8_t>&) { }

std::optional<std::vector<std::uint8_t>> KelvoRemoteTerminalView::clipboardRead(tervex::TerminalView&)
{
    return std::nullopt;
}

void KelvoRemoteTerminalView::rangeChanged(tervex::TerminalView&, std::int64_t, std::int64_t) { }

void KelvoRemoteTerminalView::requestOpenLink(tervex::TerminalView&, const std::string& link,
    const std::map<std::string, std::string>&)
{
    KelvoTerminalBridge::openLink(link);
}

} // namespace kelvo
