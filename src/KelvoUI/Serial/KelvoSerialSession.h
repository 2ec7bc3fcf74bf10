#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QObject>
#include <QString>

#include <KelvoApp/Serial/KelvoSerialConfiguration.h>
#include <KelvoApp/Serial/KelvoSerialConnection.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <Tervex/Qt/View/TerminalViewDelegate.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

class KelvoNativeTerminalView;

// One open serial port shown as one terminal: bytes pass unchanged both ways, and the
// session writes its own connection messages into the terminal as coloured lines.
class KelvoSerialSession : public QObject, public tervex::TerminalViewDelegate {
    Q_OBJECT

public:
    // Starts opening the port at once; devicePrefixes are the paths a connection may open.
    explicit KelvoSerialSession(KelvoSerialConfiguration configuration,
        std::vector<std::string> devicePrefixes = KelvoSerialConnection::serialDevicePrefixes(),
        QObject* parent = nullptr);
    ~KelvoSerialSession() override;

    const KelvoUUID& id() const { return id_; }
    const KelvoSerialConfiguration& configuration() const { return configuration_; }
    KelvoNativeTerminalView& terminalView() const { return *terminalView_; }
    const QString& title() const { return title_; }
    // "connecting", "connected", "error" or "closed".
    const QString& status() const { return status_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // Closes the port; input typed afterwards is dropped.
    void close();

    // The bytes of one line of the session's own, red for an error and grey otherwise.
    static std::string systemMessage(const std::string& message, bool isError);

    void sizeChanged(tervex::TerminalView& source, std::int64_t newCols, std::int64_t newRows) override;
    void setTerminalTitle(tervex::TerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(tervex::TerminalView& source, const std::optional<std::string>& directory) override;
    void send(tervex::TerminalView& source, std::span<const std::uint8_t> data) override;
    void scrolled(tervex::TerminalView& source, double position) override;
    void rangeChanged(tervex::TerminalView& source, std::int64_t startY, std::int64_t endY) override;
    // A device is no more trusted than a remote host: its links follow the host policy.
    void requestOpenLink(tervex::TerminalView& source, const std::string& link,
        const std::map<std::string, std::string>& params) override;

signals:
    void changed();

private:
    void handle(const KelvoSerialConnectionEvent& event);
    void showSystemMessage(const std::string& message, bool isError = false);
    void setTitle(const QString& title);

    const KelvoUUID id_ = KelvoUUID::random();
    const KelvoSerialConfiguration configuration_;
    std::unique_ptr<KelvoNativeTerminalView> terminalView_;
    QString title_;
    QString status_ = QStringLiteral("connecting");
    std::optional<QString> errorMessage_;
    std::unique_ptr<KelvoSerialConnection> connection_;
};

} // namespace kelvo
