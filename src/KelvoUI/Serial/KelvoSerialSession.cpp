/*
 * Joins a serial connection to a terminal view. Connection events are queued to the application's
 * thread, where handle feeds device bytes to the terminal or turns a state change into a status, a
 * coloured line and the changed signal. In the other direction, the terminal calls send as its
 * delegate, and the bytes go to the connection. Closing releases the connection but keeps the
 * terminal and its output.
 */
#include <KelvoUI/Serial/KelvoSerialSession.h>

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <filesystem>

namespace kelvo {

namespace {

// A view, not a copy: the string must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// The tab title starts as the device's file name, so /dev/ttyUSB0 gives "ttyUSB0". It is read from
// the member because the parameter has already been moved from.
KelvoSerialSession::KelvoSerialSession(
    KelvoSerialConfiguration configuration, std::vector<std::string> devicePrefixes, QObject* parent)
    : QObject(parent)
    , configuration_(std::move(configuration))
    , terminalView_(std::make_unique<KelvoNativeTerminalView>(initialTerminalFont()))
    , title_(QString::fromStdString(std::filesystem::path(configuration_.devicePath).filename().string()))
{
    followTerminalPreferences(KelvoTerminalPreferences::shared(), *terminalView_);
    connect(terminalView_.get(), &KelvoNativeTerminalView::terminalTitleChanged, this, &KelvoSerialSession::setTitle);
    terminalView_->setTerminalDelegate(this);
    QPointer<KelvoSerialSession> self(this);
    // The callback never touches the session directly. Calls are posted to the application object,
    // which outlasts a session, so the guarded pointer is tested when the call runs, not when it
    // is posted.
    connection_ = std::make_unique<KelvoSerialConnection>(
        [self](KelvoSerialConnectionEvent event) {
            // Queued calls to one receiver keep their order; a released session gets none.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, event = std::move(event)] {
                    if (self)
                        self->handle(event);
                },
                Qt::QueuedConnection);
        },
        std::move(devicePrefixes));
    // Opening comes last, once the view, its delegate and the event callback are in place.
    connection_->open(configuration_);
}

KelvoSerialSession::~KelvoSerialSession()
{
    // Ends the connection while the terminal view and the other members still exist.
    connection_.reset();
}

void KelvoSerialSession::close()
{
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
    // With the status set here, a close event that arrives later finds "closed" in handle and
    // prints no disconnect message.
    status_ = QStringLiteral("closed");
    emit changed();
}

// For "x" as an error the result is CR LF, ESC[31m, [Kelvo: x], ESC[0m, CR LF. The leading break
// leaves a half-written device line alone, and the reset keeps the colour off the output that
// follows.
std::string KelvoSerialSession::systemMessage(const std::string& message, bool isError)
{
    return std::string("\r\n\x1b[") + (isError ? "31" : "90") + "m[Kelvo: " + message + "]\x1b[0m\r\n";
}

void KelvoSerialSession::handle(const KelvoSerialConnectionEvent& event)
{
    if (const auto* data = std::get_if<KelvoSerialConnectionEvent::Data>(&event.value)) {
        // Data does not emit changed, so steady output causes no rebuild of the tabs.
        terminalView_->feedOutput(data->bytes);
    } else if (const auto* failed = std::get_if<KelvoSerialConnectionEvent::Failed>(&event.value)) {
        // The message is not cleared by later events, so it remains readable after the status
        // moves on.
        errorMessage_ = QString::fromStdString(failed->message);
        status_ = QStringLiteral("error");
        showSystemMessage(failed->message, true);
        emit changed();
    } else if (std::holds_alternative<KelvoSerialConnectionEvent::Opened>(event.value)) {
        status_ = QStringLiteral("connected");
        showSystemMessage("已连接 " + configuration_.devicePath + " · " + configuration_.summary());
        emit changed();
    } else if (status_ != QStringLiteral("closed")) {
        // Any other event counts as the end of the connection. After a failure the status is
        // "error", so a close that follows still prints its line and changes the status to
        // "closed".
        status_ = QStringLiteral("closed");
        showSystemMessage("串口已断开", true);
        emit changed();
    }
}

void KelvoSerialSession::showSystemMessage(const std::string& message, bool isError)
{
    // The temporary string lives until the feedOutput call returns, which keeps the span valid for
    // the call.
    terminalView_->feedOutput(bytesOf(systemMessage(message, isError)));
}

// Titles come from both the view's signal and the delegate call. A blank title is ignored, so the
// tab keeps its last name.
void KelvoSerialSession::setTitle(const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    title_ = trimmed;
    emit changed();
}

void KelvoSerialSession::sizeChanged(tervex::TerminalView&, std::int64_t, std::int64_t) { }

void KelvoSerialSession::setTerminalTitle(tervex::TerminalView&, const std::string& title)
{
    setTitle(QString::fromStdString(title));
}

void KelvoSerialSession::hostCurrentDirectoryUpdate(tervex::TerminalView&, const std::optional<std::string>&) { }

void KelvoSerialSession::send(tervex::TerminalView&, std::span<const std::uint8_t> data)
{
    // The pointer is null once close has run.
    if (connection_)
        connection_->send(data);
}

void KelvoSerialSession::scrolled(tervex::TerminalView&, double) { }

void KelvoSerialSession::rangeChanged(tervex::TerminalView&, std::int64_t, std::int64_t) { }

void KelvoSerialSession::requestOpenLink(tervex::TerminalView&, const std::string& link,
    const std::map<std::string, std::string>&)
{
    KelvoTerminalBridge::openLink(link);
}

} // namespace kelvo
