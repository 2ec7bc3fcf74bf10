#pragma once

#include <KelvoCore/Transport/KelvoQUICStream.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo.pb.h"

namespace kelvo::test {

class KelvoTestHostFrames;

// The server side of the Kelvo session protocol for the client's tests: hello and
// negotiation, a login checked independently with `ssh-keygen -Y verify`, workspaces,
// terminals and attachments in memory, files over a temporary folder, Git status of a real
// repository, file-watch batches, and scripted misbehaviour. It serves streams handed to it
// by the loopback QUIC server, whose thread it runs on; it keeps nothing running of its own.
class KelvoTestHost {
public:
    // Stream-level misbehaviour for every request of one command.
    enum class Fault {
        upperCaseRequestID,
        otherRequestID,
        closeWithoutAnswer,
        terminalEventInstead,
        twoResponses,
        resetStream,
        oversizedFrameHeader,
        truncatedFrameHeader,
        truncatedPayload,
    };

    enum class LoginFault { none,
        authResultForHello,
        serverHelloForAuth };

    // A service that never replies while its QUIC stack goes on answering: the login's hello,
    // or every request, is read and left unanswered on a stream held open. With `attachments`
    // the host answers attach requests and then reads nothing more from attach streams until
    // the stall is lifted, so the client's credit on them runs out; it reads on from there.
    enum class Stall { none,
        login,
        requests,
        attachments };

    // What a file watch sends after its batches: until the client goes away, a batch every
    // 20 ms of the watched files that changed since the last one (often empty); a close of the
    // stream; or an ack followed by one more batch.
    enum class WatchEnding { stayOpen,
        closeStream,
        ack };

    // What the host does with the next history request of a semantic terminal, once: leaves it
    // unanswered, answers with the rows at and after the anchor it names, with an error event,
    // or with its page twice.
    enum class HistoryFault { none,
        unanswered,
        otherRange,
        error,
        twice };

    struct Observed {
        v1::Request::CommandCase command;
        std::string requestID;
        bool endOfStream; // the request's frame ended the client's sending side
    };

    explicit KelvoTestHost(std::filesystem::path fileRoot);
    ~KelvoTestHost();

    KelvoTestHost(const KelvoTestHost&) = delete;
    KelvoTestHost& operator=(const KelvoTestHost&) = delete;

    // Serves one client-opened stream, on the transport's own executor. A stream that opens
    // with a hello starts a connection's login; any other belongs to the newest connection.
    asio::awaitable<void> serve(std::shared_ptr<KelvoQUICStream> stream);

    // ---- Script (set before the client connects) ----------------------------------------------
    void allowKey(std::string authorizedKeyLine);
    void setLegacyServer(bool legacy); // does not select "session.objects"
    void setServerHello(std::function<void(v1::ServerHello&)> edit);
    void setLoginFault(LoginFault fault);
    void setStall(Stall stall);
    void refuseLogin(std::string message);
    void setFault(v1::Request::CommandCase command, Fault fault);
    void clearFault(v1::Request::CommandCase command);
    void setResponseEdit(v1::Request::CommandCase command, std::function<void(v1::Response&)> edit);
    void setWatch(std::vector<v1::FileChangesResponse> batches, WatchEnding ending);
    // Downloads begun on one connection are unknown to the next, as on a host that keeps their
    // snapshots with the session that took them.
    void setDownloadsPerConnection(bool perConnection);
    // Spawned terminals run this program on a real pseudo-terminal (unless the spawn names its
    // own), kept across client connections; attach streams carry its output, input and size.
    void runShells(std::vector<std::string> argv);
    // Live terminals spawned from now on are also kept as engine screens, and served to clients
    // that ask for it as semantic states and history pages instead of raw output.
    void serveSemanticState(bool semantic);
    // Keys in this file may log in too; it is read again at every login.
    void allowKeysFrom(std::filesystem::path authorizedKeys);

    // ---- Session objects ----------------------------------------------------------------------
    std::string defaultWorkspaceID() const;
    // A terminal record as the host keeps it; returns its ID.
    std::string addTerminal(const std::string& workspaceID, const std::string& name, bool running = true);
    std::string addAttachment(const std::string& workspaceID, const std::string& terminalID);

    // ---- The newest attach stream -------------------------------------------------------------
    // After the attach response, the stream carries what the test sends, in order, while the
    // client's terminal commands are recorded as they arrive.
    // An event addressed to the newest attach stream's terminal and attachment.
    v1::TerminalEvent terminalEvent() const;
    void sendEvent(v1::TerminalEvent event);
    void sendOnAttachment(v1::WireMessage message, bool endOfStream = false);
    // Bytes as they are, framed or not; with `endOfStream` the host's side ends after them.
    void sendRawOnAttachment(std::vector<std::uint8_t> bytes, bool endOfStream);
    void resetAttachment();
    // Input commands come back at once as output events with the same bytes, like a shell's echo.
    void setEchoInput(bool echo);
    void setNextHistoryFault(HistoryFault fault);
    std::vector<v1::TerminalCommand> terminalCommands() const;
    // The client ended its sending side between frames.
    bool attachmentEndedByClient() const;

    // ---- Observation --------------------------------------------------------------------------
    std::vector<Observed> requests() const;
    // Attachments the host holds now (with session objects).
    std::size_t attachmentCount() const;
    int streamsOpened() const;
    // Request streams the client reset before the host had finished with them.
    int resetsSeen() const;
    // Waits, bounded, until the condition on the host's state holds.
    bool waitFor(const std::function<bool()>& condition) const;

    const std::filesystem::path& fileRoot() const { return fileRoot_; }

private:
    struct State;
    struct AttachStream;
    class Connection;

    void queueOnAttachment(std::vector<std::uint8_t> bytes, bool endOfStream, bool reset);
    static asio::awaitable<void> holdUnanswered(KelvoTestHostFrames& frames);

    std::filesystem::path fileRoot_;
    std::shared_ptr<State> state_;
};

} // namespace kelvo::test
