#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QObject>
#include <QString>

#include <KelvoCore/Support/KelvoUUID.h>

#include <memory>
#include <optional>
#include <string>

namespace kelvo {

class KelvoLocalProcessTerminalView;

// One local login shell in its own terminal view. The session owns the view for its whole life;
// pages only host it. The shell starts once, on the first startIfNeeded(), and is never
// restarted.
class KelvoLocalShellSession : public QObject {
    Q_OBJECT

public:
    explicit KelvoLocalShellSession(int index, QObject* parent = nullptr);
    ~KelvoLocalShellSession() override;

    const KelvoUUID& id() const { return id_; }
    KelvoLocalProcessTerminalView& terminalView() const { return *terminalView_; }
    const QString& title() const { return title_; }
    // "ready", "running", "exited" or "exited " and the raw wait status.
    const QString& status() const { return status_; }
    const std::string& currentDirectory() const { return currentDirectory_; }

    void startIfNeeded();
    // Stops the shell if it was started and still runs.
    void terminate();

    // The shell the environment names, "/bin/zsh" when SHELL is unset or empty.
    static std::string shellPath(const std::map<std::string, std::string>& environment);

signals:
    void changed();

private:
    void setTerminalTitle(const QString& title);
    void setCurrentDirectory(const std::optional<std::string>& directory);
    void processTerminated(std::optional<int> exitCode);

    const KelvoUUID id_ = KelvoUUID::random();
    std::unique_ptr<KelvoLocalProcessTerminalView> terminalView_;
    QString title_;
    QString status_ = QStringLiteral("ready");
    std::string currentDirectory_;
    bool started_ = false;
};

} // namespace kelvo
