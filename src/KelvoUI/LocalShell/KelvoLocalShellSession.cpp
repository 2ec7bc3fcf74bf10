/*
 * Runs one login shell and keeps the title, status and directory that describe it. The constructor
 * builds the view and subscribes to its signals, but no process exists until startIfNeeded(). From
 * then on the view's reports update the stored values, and each accepted update emits changed() so
 * that listeners read them again.
 */
#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>

#include <KelvoApp/LocalShell/KelvoLocalShellEnvironment.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

#include <QDir>
#include <QUrl>

#include <map>

namespace kelvo {

KelvoLocalShellSession::KelvoLocalShellSession(int index, QObject* parent)
    : QObject(parent)
    , terminalView_(std::make_unique<KelvoLocalProcessTerminalView>(initialTerminalFont()))
    , title_(QStringLiteral("Local %1").arg(index))
    , currentDirectory_(QDir::homePath().toStdString())
{
    followTerminalPreferences(KelvoTerminalPreferences::shared(), *terminalView_);
    auto* view = terminalView_.get();
    connect(view, &KelvoLocalProcessTerminalView::terminalTitleChanged, this, &KelvoLocalShellSession::setTerminalTitle);
    connect(view, &KelvoLocalProcessTerminalView::currentDirectoryChanged, this,
        &KelvoLocalShellSession::setCurrentDirectory);
    // The view also has an override named processTerminated with other parameters, so qOverload
    // picks the signal.
    connect(view, qOverload<std::optional<int>>(&KelvoLocalProcessTerminalView::processTerminated), this,
        &KelvoLocalShellSession::processTerminated);
}

// Defined here because the header only declares the view's class, and unique_ptr needs the full
// type to delete it.
KelvoLocalShellSession::~KelvoLocalShellSession() = default;

std::string KelvoLocalShellSession::shellPath(const std::map<std::string, std::string>& environment)
{
    const auto shell = environment.find("SHELL");
    return shell == environment.end() || shell->second.empty() ? "/bin/zsh" : shell->second;
}

void KelvoLocalShellSession::startIfNeeded()
{
    if (started_)
        return;
    // Set before the start and not cleared on exit, so a later call cannot launch a second shell
    // in this session.
    started_ = true;
    status_ = QStringLiteral("running");
    const auto environment = KelvoLocalShellEnvironment::make(KelvoLocalShellEnvironment::current());
    // The shell is chosen from the same prepared environment that it is then given; "-l" makes it
    // a login shell.
    terminalView_->startProcess(
        shellPath(environment), {"-l"}, KelvoLocalShellEnvironment::entries(environment), currentDirectory_);
    if (terminalView_->window() && terminalView_->isVisible())
        terminalView_->setFocus();
    emit changed();
}

void KelvoLocalShellSession::terminate()
{
    if (started_ && terminalView_->process->running())
        terminalView_->terminate();
}

void KelvoLocalShellSession::setTerminalTitle(const QString& title)
{
    // A blank title keeps the previous one, so the tab always has a name: "  vim " becomes "vim",
    // while "   " changes nothing.
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    title_ = trimmed;
    emit changed();
}

void KelvoLocalShellSession::setCurrentDirectory(const std::optional<std::string>& directory)
{
    if (!directory || directory->empty())
        return;
    const QUrl url(QString::fromStdString(*directory));
    // The path alone: a file URL names the reporting host, which toLocalFile() would keep as "//host".
    currentDirectory_ = url.isValid() && url.isLocalFile() ? url.path(QUrl::FullyDecoded).toStdString() : *directory;
    emit changed();
}

void KelvoLocalShellSession::processTerminated(std::optional<int> exitCode)
{
    status_ = exitCode ? QStringLiteral("exited %1").arg(*exitCode) : QStringLiteral("exited");
    emit changed();
}

} // namespace kelvo
