/*
 * Ties a terminal widget to a local process and reports on it through Qt signals. Process output
 * comes in through dataReceived(), which takes the view's visibility into account, and showEvent()
 * makes up for what was not drawn meanwhile. Dropped files go the other way: their paths are
 * checked, joined into one line of shell text and sent to the process. Title, directory and exit
 * reports arrive as delegate calls and leave as signals, so the delegate has to be detached before
 * the view is torn down.
 */
#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>

#include <KelvoApp/LocalShell/KelvoShellPathEscaping.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/HostPage/KelvoPageAlert.h>
#include <KelvoUI/Support/KelvoDroppedFiles.h>
#include <KelvoUI/Terminal/KelvoCaretBlink.h>
#include <KelvoUI/Terminal/KelvoTerminalFeeding.h>
#include <KelvoUI/Terminal/KelvoTerminalZoom.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace kelvo {

namespace {

// Drag enter and drop both use this list, so a drag is judged by the same files that the drop
// would type.
std::vector<std::string> droppedFilePaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    for (const auto& file : droppedLocalFiles(data))
        paths.push_back(file.string());
    return paths;
}

// The span borrows the text without copying it, so the text must outlive the call that uses the
// span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

KelvoLocalProcessTerminalView::KelvoLocalProcessTerminalView(const std::optional<QFont>& font, QWidget* parent)
    : tervex::LocalProcessTerminalView(QRect(), font, tervex::TerminalOptions(), parent)
{
    // Brings the engine's title, directory and exit calls to the private overrides below, which
    // turn them into signals.
    processDelegate = this;
    setAcceptDrops(true);
    kelvoLeaveWindowShortcuts(*this);
    useKelvoCaretBlink(*this);
}

KelvoLocalProcessTerminalView::~KelvoLocalProcessTerminalView()
{
    // The members and the delegate base are destroyed right after this body. Both delegate links
    // are therefore cut before terminate(), since an exit reported from there on would call into a
    // half-destroyed view.
    processDelegate = nullptr;
    process->setDelegate(nullptr);
    process->terminate();
}

bool KelvoLocalProcessTerminalView::startProcess(const std::string& executable, const std::vector<std::string>& args,
    const std::vector<std::string>& environment, const std::optional<std::string>& currentDirectory)
{
    return process->startProcess(executable, args, environment, std::nullopt, currentDirectory);
}

bool KelvoLocalProcessTerminalView::renderingActive() const
{
    return kelvoRenderingActive(*this);
}

bool KelvoLocalProcessTerminalView::insertDroppedPaths(const std::vector<std::string>& paths)
{
    if (paths.empty() || !process->running())
        return false;
    // No quoting keeps a control character from acting as a key: such a drop types nothing.
    std::vector<std::string> refused;
    // One bad name refuses the whole drop: with two plain paths and one holding a control
    // character, nothing is typed and the message lists only the third.
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(refused), KelvoShellPathEscaping::holdsControlCharacter);
    if (!refused.empty()) {
        showRefusedDrop(refused);
        return false;
    }
    const std::string line = KelvoShellPathEscaping::commandLine(paths);
    // A shell in bracketed-paste mode takes the paths as pasted text, never as typed commands.
    if (getTerminal().bracketedPasteMode) {
        process->send(bytesOf("\x1b[200~"));
        process->send(bytesOf(line));
        process->send(bytesOf("\x1b[201~"));
    } else {
        process->send(bytesOf(line));
    }
    // The drag began elsewhere, so the keyboard is brought here for the user to go on typing after
    // the paths.
    setFocus();
    return true;
}

void KelvoLocalProcessTerminalView::showRefusedDrop(const std::vector<std::string>& paths)
{
    QStringList shown;
    for (const auto& path : paths)
        shown << QString::fromStdString(KelvoShellPathEscaping::withVisibleControls(path));
    // One alert is reused for later refusals. The QPointer turns null if the alert is destroyed,
    // and the next refusal then makes a new one.
    if (!refusedDropAlert_) {
        refusedDropAlert_ = new KelvoPageAlert({}, this);
        refusedDropAlert_->setObjectName(QStringLiteral("refusedDropAlert"));
    }
    refusedDropAlert_->setContent(QStringLiteral("没有输入拖入的文件"),
        QStringLiteral("文件名含有控制字符，输入到 Shell 会被当作按键：\n") + shown.join('\n'),
        {{QStringLiteral("知道了"), KelvoPageAlert::Role::plain, {}}});
    // An alert still open from an earlier drop only gets the new content and is not shown a second
    // time.
    if (!refusedDropAlert_->isVisible())
        refusedDropAlert_->showInPage();
}

void KelvoLocalProcessTerminalView::showEvent(QShowEvent* event)
{
    tervex::LocalProcessTerminalView::showEvent(event);
    catchUpAfterShown(*this);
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
    if (insertDroppedPaths(droppedFilePaths(event->mimeData()))) {
        event->acceptProposedAction();
        return;
    }
    // Reached when the drop held no local file, the process is not running, or a name was refused.
    refuseDrop(*event);
}

void KelvoLocalProcessTerminalView::dataReceived(std::span<const std::uint8_t> slice)
{
    feedShownOrModel(*this, slice);
}

// The engine can ask through the view or through the terminal, so both overloads must answer with
// nothing to keep the clipboard from the program.
std::optional<std::vector<std::uint8_t>> KelvoLocalProcessTerminalView::clipboardRead(tervex::TerminalView&)
{
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> KelvoLocalProcessTerminalView::clipboardRead(tervex::Terminal&)
{
    return std::nullopt;
}

void KelvoLocalProcessTerminalView::sizeChanged(tervex::LocalProcessTerminalView&, std::int64_t, std::int64_t) { }

void KelvoLocalProcessTerminalView::setTerminalTitle(tervex::LocalProcessTerminalView&, const std::string& title)
{
    emit terminalTitleChanged(QString::fromStdString(title));
}

void KelvoLocalProcessTerminalView::hostCurrentDirectoryUpdate(
    tervex::TerminalView&, const std::optional<std::string>& directory)
{
    emit currentDirectoryChanged(directory);
}

void KelvoLocalProcessTerminalView::processTerminated(tervex::TerminalView&, std::optional<std::int32_t> exitCode)
{
    // A missing exit code stays missing instead of becoming 0, so listeners can tell it from a
    // real status of 0.
    emit processTerminated(exitCode ? std::optional<int>(*exitCode) : std::nullopt);
}

// The three zoom methods change the shared preferences, not this view's own font; the session
// makes its view follow that same object.
bool KelvoLocalProcessTerminalView::zoomIn()
{
    return kelvoZoomTerminalFont(KelvoTerminalPreferences::shared(), KelvoZoomStep::in);
}

bool KelvoLocalProcessTerminalView::zoomOut()
{
    return kelvoZoomTerminalFont(KelvoTerminalPreferences::shared(), KelvoZoomStep::out);
}

bool KelvoLocalProcessTerminalView::zoomReset()
{
    return kelvoZoomTerminalFont(KelvoTerminalPreferences::shared(), KelvoZoomStep::reset);
}

} // namespace kelvo
