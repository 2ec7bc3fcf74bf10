#pragma once

// The client folder: the Kelvo service client with login, sessions, records, files and watches.

#include <KelvoCore/Attachment/KelvoAttachedTerminal.h>
#include <KelvoCore/Client/KelvoAttachmentSummary.h>
#include <KelvoCore/Client/KelvoClientTransport.h>
#include <KelvoCore/Client/KelvoConnectionProfile.h>
#include <KelvoCore/Client/KelvoFileWatch.h>
#include <KelvoCore/Client/KelvoGitStatus.h>
#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoCore/Client/KelvoResponseStream.h>
#include <KelvoCore/Client/KelvoServerWorkspaceSummary.h>
#include <KelvoCore/Client/KelvoSpawnOptions.h>
#include <KelvoCore/Client/KelvoTerminalSummary.h>
#include <KelvoCore/Transport/KelvoFramedStream.h>
#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoKnownHosts.h>
#include <KelvoProtocol/KelvoNegotiatedProtocol.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo.pb.h"

namespace kelvo {

class KelvoAnswerDeadline;

struct KelvoFileListPage {
    std::vector<KelvoRemoteFile> files;
    std::string nextCursor; // bytes, as received; empty at the end
};

// The logged-in client of one Kelvo host. An actor: its operations run one at a time on its
// own strand and every exchange uses a stream of its own, so requests of one client are in
// flight together on one connection. Dropping the last reference closes the connection.
class KelvoClient : public std::enable_shared_from_this<KelvoClient> {
public:
    // Opens the QUIC connection with the certificate judged by the known-hosts store, then logs
    // in. A certificate the store refused fails with KelvoProtocolError carrying the store's
    // text, never as a lost connection; so does any login failure after which the store holds a
    // text.
    static asio::awaitable<std::shared_ptr<KelvoClient>> connect(KelvoConnectionProfile profile, KelvoIdentity identity,
        std::shared_ptr<KelvoKnownHosts> knownHosts);
    // Logs in on a first stream of an open connection: hello, negotiation, signed challenge.
    // The login and every later request but the transfers' chunks fail with
    // KelvoTransportError::noAnswer when the host leaves them unanswered for `answerTimeout`.
    static asio::awaitable<std::shared_ptr<KelvoClient>> login(std::shared_ptr<KelvoClientTransport> transport,
        std::string username, KelvoIdentity identity,
        std::chrono::milliseconds answerTimeout = KelvoClient::answerTimeout);

    // A host's QUIC stack keeps a connection alive while its service may never reply.
    static constexpr std::chrono::seconds answerTimeout{30};

    // Present on every client handed out.
    const std::optional<KelvoNegotiatedProtocol>& negotiatedProtocol() const { return negotiatedProtocol_; }

    // Workspaces, terminals and attachments.
    asio::awaitable<std::vector<KelvoTerminalSummary>> listTerminals();
    asio::awaitable<std::vector<KelvoServerWorkspaceSummary>> listWorkspaces();
    asio::awaitable<KelvoServerWorkspaceSummary> createWorkspace(std::string name);
    asio::awaitable<KelvoServerWorkspaceSummary> renameWorkspace(std::string id, std::string name);
    asio::awaitable<void> deleteWorkspace(std::string id);
    asio::awaitable<std::vector<KelvoTerminalSummary>> listTerminals(std::string workspaceID, bool includeExited = false);
    asio::awaitable<std::vector<KelvoAttachmentSummary>> listAttachments(std::string workspaceID,
        std::string terminalID = {});
    asio::awaitable<KelvoTerminalSummary> spawnTerminal(std::string workspaceID = {}, KelvoSpawnOptions options = {});
    asio::awaitable<void> closeTerminal(std::string id, std::string workspaceID = {});
    asio::awaitable<void> renameTerminal(std::string id, std::string workspaceID, std::string name);
    asio::awaitable<KelvoAttachedTerminal> attachTerminal(std::string id, std::string workspaceID = {},
        bool readOnly = false, bool takeover = false,
        std::string resumeToken = {});

    // Remote files.
    asio::awaitable<KelvoFileCapabilities> fileCapabilities();
    asio::awaitable<KelvoFileListPage> listFiles(std::string path, std::string cursor = {}, std::uint32_t limit = 200);
    asio::awaitable<KelvoRemoteFile> statFile(std::string path, bool followSymbolicLinks = true);
    asio::awaitable<KelvoUploadStatus> beginUpload(std::string transferID, std::string remotePath, std::uint64_t size,
        std::string sha256, bool overwrite, std::uint32_t mode);
    asio::awaitable<KelvoUploadStatus> writeFileChunk(std::string transferID, std::uint64_t offset, std::string data,
        std::string sha256);
    asio::awaitable<KelvoUploadStatus> queryUpload(std::string transferID);
    asio::awaitable<KelvoUploadStatus> commitUpload(std::string transferID);
    asio::awaitable<KelvoUploadStatus> abortUpload(std::string transferID);
    asio::awaitable<KelvoDownloadDescriptor> beginDownload(std::string path, bool includeSHA256 = true);
    asio::awaitable<KelvoFileChunk> readFileChunk(std::string path, std::string snapshot, std::uint64_t offset,
        std::uint32_t length);
    asio::awaitable<void> createDirectory(std::string path);
    asio::awaitable<void> removeFile(std::string path);
    asio::awaitable<void> renameFile(std::string source, std::string destination, bool overwrite = false);
    asio::awaitable<KelvoGitRepositoryStatus> gitStatus(std::string path);
    asio::awaitable<std::unique_ptr<KelvoFileWatch>> watchFiles(std::vector<std::string> paths);

    // The request layer: a request is a v1::Request with only its command set. A unary request
    // returns the one response whose request_id matches, its result uninspected.
    asio::awaitable<v1::Response> unary(v1::Request command);
    asio::awaitable<std::unique_ptr<KelvoResponseStream>> streaming(v1::Request command);
    // The next message of the stream, which must be a response to `requestID`.
    static asio::awaitable<v1::Response> receiveResponse(KelvoFramedStream& stream, const std::string& requestID);

    // Conversions of the server's records, with the checks applied to each.
    static KelvoTerminalSummary summary(const v1::TerminalInfo& info);
    static KelvoServerWorkspaceSummary workspaceSummary(const v1::WorkspaceInfo& info);
    static KelvoAttachmentSummary attachmentSummary(const v1::AttachmentInfo& info, const std::string& workspaceID,
        const std::string& terminalID = {});
    static KelvoRemoteFile remoteFile(const v1::FileMetadata& metadata);

    // A fresh random UUID in lower case.
    static std::string makeRequestID();

private:
    KelvoClient(std::shared_ptr<KelvoClientTransport> transport, asio::any_io_executor executor,
        std::chrono::milliseconds answerTimeout);

    // Runs an operation on the client's strand and keeps the client alive until it ends.
    template <typename T>
    asio::awaitable<T> onStrand(asio::awaitable<T> work)
    {
        auto self = shared_from_this();
        co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
    }

    static void validateCanonicalUUID(const std::string& value, const char* label);
    static KelvoTerminalLifecycle terminalLifecycle(v1::TerminalLifecycle lifecycle, const std::string& legacyStatus);
    static void validateTerminalInfo(const v1::TerminalInfo& info, const std::string& workspaceID);

    void requireSessionObjects() const;
    bool hasSessionObjects() const;
    std::uint32_t selectedVersion(std::string_view capability) const;
    static v1::Request withRequestID(v1::Request command, const std::string& requestID);

    asio::awaitable<v1::Response> unaryHere(v1::Request command);
    asio::awaitable<v1::Response> unaryExchange(v1::Request command, std::shared_ptr<KelvoAnswerDeadline> deadline);
    // A unary request whose result must answer its command; anything else is thrown.
    asio::awaitable<v1::Response> request(v1::Request command);
    asio::awaitable<v1::Response> requestHere(v1::Request command);
    asio::awaitable<std::unique_ptr<KelvoResponseStream>> streamingHere(v1::Request command);
    asio::awaitable<KelvoServerWorkspaceSummary> workspaceMutation(v1::Request command);
    asio::awaitable<KelvoUploadStatus> uploadStatus(v1::Request command);
    asio::awaitable<void> expectFileAcknowledgement(v1::Request command);

    asio::awaitable<std::vector<KelvoTerminalSummary>> listLegacyTerminalsHere();
    asio::awaitable<std::vector<KelvoServerWorkspaceSummary>> listWorkspacesHere();
    asio::awaitable<KelvoServerWorkspaceSummary> createWorkspaceHere(std::string name);
    asio::awaitable<KelvoServerWorkspaceSummary> renameWorkspaceHere(std::string id, std::string name);
    asio::awaitable<void> deleteWorkspaceHere(std::string id);
    asio::awaitable<std::vector<KelvoTerminalSummary>> listTerminalsHere(std::string workspaceID, bool includeExited);
    asio::awaitable<std::vector<KelvoAttachmentSummary>> listAttachmentsHere(std::string workspaceID,
        std::string terminalID);
    asio::awaitable<KelvoTerminalSummary> spawnTerminalHere(std::string workspaceID, KelvoSpawnOptions options);
    asio::awaitable<void> closeTerminalHere(std::string id, std::string workspaceID);
    asio::awaitable<void> renameTerminalHere(std::string id, std::string workspaceID, std::string name);
    asio::awaitable<KelvoAttachedTerminal> attachTerminalHere(std::string id, std::string workspaceID, bool readOnly,
        bool takeover, std::string resumeToken);
    asio::awaitable<KelvoAttachedTerminal> attachExchange(std::string id, std::string workspaceID, bool readOnly,
        bool takeover, std::string resumeToken, std::shared_ptr<KelvoAnswerDeadline> deadline);
    asio::awaitable<void> authenticate(std::string username, KelvoIdentity identity);
    asio::awaitable<void> authenticateExchange(std::string username, KelvoIdentity identity,
        std::shared_ptr<KelvoAnswerDeadline> deadline);

    std::shared_ptr<KelvoClientTransport> transport_;
    asio::strand<asio::any_io_executor> strand_;
    const std::chrono::milliseconds answerTimeout_;
    std::optional<KelvoNegotiatedProtocol> negotiatedProtocol_;
};

} // namespace kelvo
