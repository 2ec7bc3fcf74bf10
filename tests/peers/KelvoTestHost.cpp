/*
 * Plays the server's side of the protocol for tests, and misbehaves where a test asks for it.
 * serve() takes each stream: one that opens with a hello becomes the current Connection's login,
 * and any other must carry a request, which the current connection answers. An attach keeps its
 * stream open, with commands read in one coroutine and queued frames written by another. Settings,
 * records and attach streams sit in one State behind a mutex, shared by the test's thread, the
 * server's loop and the shells' threads, and notify() wakes waitFor().
 */
#include "KelvoTestHost.h"
#include "peers/TestLimits.h"

#include "KelvoTestHostFiles.h"
#include "KelvoTestHostFrames.h"
#include "KelvoTestHostProcess.h"
#include "KelvoTestHostSemantic.h"
#include "KelvoTestHostShell.h"

#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolNegotiator.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <sstream>
#include <utility>

namespace kelvo::test {
namespace {

std::string randomBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n));
    return bytes;
}

// Writes sixteen random bytes as 32 lower-case hex digits. The dashes before bytes 4, 6, 8 and 10
// give the usual 8-4-4-4-12 grouping.
std::string newUUID()
{
    const std::string bytes = randomBytes(16);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        // The cast matters: a char above 0x7F may be negative, and shifting it would give a
        // negative index into the digits.
        text += digits[static_cast<unsigned char>(bytes[i]) >> 4];
        text += digits[static_cast<unsigned char>(bytes[i]) & 15];
    }
    return text;
}

// SSH's string form, a four-byte big-endian length and then the bytes: "kelvo" becomes 00 00 00 05
// and its five letters.
std::string sshString(const std::string& bytes)
{
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
        static_cast<char>(n)};
    return out + bytes;
}

// What a file watch compares between looks at a path.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;

    // A path that is missing or cannot be looked at gives the default stamp, so both count as not
    // existing. The error-code overloads keep a file that vanishes between two calls from
    // throwing.
    static FileStamp of(const std::string& path)
    {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (error || !std::filesystem::exists(status))
            return {};
        FileStamp stamp{true, 0, std::filesystem::last_write_time(path, error)};
        // Only regular files have a size here; a folder keeps 0 and is compared by its
        // modification time alone.
        if (std::filesystem::is_regular_file(status))
            stamp.size = std::filesystem::file_size(path, error);
        return stamp;
    }
    // Expects two stamps that differ. If the path exists in both, or in neither, the difference
    // lies in size or time, hence "modified".
    static const char* changeKind(const FileStamp& before, const FileStamp& now)
    {
        if (before.exists == now.exists)
            return "modified";
        return now.exists ? "created" : "deleted";
    }
    // Compares existence, size and modification time, never contents: a rewrite that leaves size
    // and time as they were counts as no change.
    bool operator==(const FileStamp&) const = default;
};

// The payload the client must have signed, rebuilt from the host's own challenge.
std::string expectedPayload(const std::string& challenge, const std::string& username, const std::string& instance)
{
    // The name's 13 characters and one zero byte come first. The length in front of each field
    // keeps "ab" with "c" from producing the same bytes as "a" with "bc".
    return std::string("KELVO-AUTH-V1", 13) + '\0' + sshString(challenge) + sshString(username) + sshString(instance);
}

// The first two fields of an authorized-keys line: key type and base64 blob.
std::string keyOf(const std::string& line)
{
    // Reads two words split at white space and drops the rest, so "ssh-ed25519 AAAA me@laptop"
    // gives "ssh-ed25519 AAAA". Two lines that differ only in their comment compare equal.
    std::istringstream in(line);
    std::string type, blob;
    in >> type >> blob;
    return type + " " + blob;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

v1::WireMessage wrap(v1::Response response)
{
    v1::WireMessage message;
    *message.mutable_response() = std::move(response);
    return message;
}

} // namespace

// ---- State ------------------------------------------------------------------------------------

// One attach stream after its response: what the test queued for the client, and what the
// client sent.
struct KelvoTestHost::AttachStream {
    // One step for the writer: bytes to send, which may also end the host's sending side, or a
    // reset, for which the bytes are ignored.
    struct Write {
        std::vector<std::uint8_t> bytes;
        bool endOfStream = false;
        bool reset = false;
    };

    std::string terminalID;
    std::string attachmentID;
    // Entries are added at the back and taken from the front under the state's lock, so they go
    // out in the order they were queued.
    std::deque<Write> queued;
    // True from the moment startWriting posts a writer until that writer finds the queue empty. It
    // keeps the stream to a single writer, so frames cannot mix.
    bool writing = false;
    // Set once the host serves the stream; kept to the end, so writes may follow the client's end.
    std::shared_ptr<KelvoTestHostFrames> frames;
    // Empty until holdAttachment begins. Until then startWriting and queueState do nothing, and
    // what is queued waits.
    std::optional<asio::any_io_executor> executor;
    // In order of arrival, for terminalCommands(). The detach that ends a live shell's stream is
    // not among them.
    std::vector<v1::TerminalCommand> commands;
    bool endedByClient = false;
    // Live shells: the shell's listener, and whether this attachment may type.
    std::shared_ptr<KelvoTestHostShell> shell;
    int listenerID = 0;
    bool readOnly = false;
    // Semantic attachments: the terminal's engine screen, and whether a state is on its way.
    std::shared_ptr<KelvoTestHostSemantic> semantic;
    bool statePending = false;
};

struct KelvoTestHost::State {
    // Not recursive: the functions marked as running under the lock must not take it again, and no
    // coroutine may hold it across a co_await.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    std::vector<std::string> allowedKeys;
    bool legacy = false;
    // Runs with the mutex held, as the response edits below do, so neither may call a method of
    // the host that takes the lock.
    std::function<void(v1::ServerHello&)> helloEdit;
    LoginFault loginFault = LoginFault::none;
    Stall stall = Stall::none;
    // When set, even a login whose signature verifies is refused, with this text.
    std::optional<std::string> loginRefusal;
    // A fault stays in force for every request of its kind until clearFault, unlike historyFault
    // below, which the next history request uses up.
    std::map<v1::Request::CommandCase, Fault> faults;
    std::map<v1::Request::CommandCase, std::function<void(v1::Response&)>> edits;
    std::vector<v1::FileChangesResponse> watchBatches;
    WatchEnding watchEnding = WatchEnding::stayOpen;
    // When set, a spawn starts a real process; the value is the argv for a spawn that brings none
    // of its own.
    std::optional<std::vector<std::string>> shellProgram;
    std::optional<std::filesystem::path> authorizedKeysFile;
    // Keyed by terminal identifier. A terminal that is missing here has no process and is served
    // with fixed text.
    std::map<std::string, std::shared_ptr<KelvoTestHostShell>> shells;
    bool semantic = false;
    std::map<std::string, std::shared_ptr<KelvoTestHostSemantic>> semanticScreens;
    // Starts at 1 because startShell uses 0 for the host's own listener on each shell.
    int nextListenerID = 1;

    std::vector<v1::WorkspaceInfo> workspaces;
    std::vector<v1::TerminalInfo> terminals;
    std::vector<v1::AttachmentInfo> attachments;
    std::uint64_t nextDisplayID = 1;

    std::vector<Observed> observed;
    int streams = 0;
    int resets = 0;

    std::vector<std::shared_ptr<AttachStream>> attachStreams;
    bool echoInput = false;
    HistoryFault historyFault = HistoryFault::none;

    std::unique_ptr<KelvoTestHostFiles> files;
    bool downloadsPerConnection = false;
    // Streams that do not open with a hello belong to the newest connection's login.
    std::shared_ptr<Connection> current;

    // Under the lock. Counted, so that a waiter that checked its condition unlocked cannot miss
    // a change made meanwhile.
    void notify()
    {
        ++changes;
        changed.notify_all();
    }
    std::uint64_t changes = 0;
};

class KelvoTestHost::Connection {
public:
    explicit Connection(std::shared_ptr<State> state)
        : state_(std::move(state))
        , id_(newUUID())
    {
    }

    bool authenticated() const { return authenticated_; }

    // Runs the login on its own stream: a hello out, exactly one auth request in, followed by the
    // end of the client's side, and the verdict out. Anything else throws, which serve() counts as
    // a reset. The lock is let go before each co_await, as a suspended coroutine would otherwise
    // keep the test's thread and other streams waiting.
    asio::awaitable<void> login(KelvoTestHostFrames& frames, const v1::ClientHello hello)
    {
        std::unique_lock lock(state_->mutex);
        const LoginFault fault = state_->loginFault;
        // The client is told it is logged in without having signed anything, but authenticated_
        // stays false, so its requests would still be turned away.
        if (fault == LoginFault::authResultForHello) {
            lock.unlock();
            v1::WireMessage wrong;
            wrong.mutable_auth_result()->set_ok(true);
            co_await frames.write(wrong, true);
            co_return;
        }
        KelvoNegotiatedProtocol negotiated = KelvoProtocolNegotiator::negotiate(hello);
        if (state_->legacy)
            negotiated.capabilities.erase(std::string(KelvoProtocolCapability::sessionObjects));
        // Real shells are served as raw output, or as semantic states without the rest.
        if (state_->shellProgram) {
            for (const auto capability : {KelvoProtocolCapability::semanticState, KelvoProtocolCapability::historyPaging,
                     KelvoProtocolCapability::datagramState, KelvoProtocolCapability::clipboardWrite}) {
                // The semantic state and history paging stay if semantic serving is on; datagram
                // state and clipboard writes are dropped for real shells in either case.
                const bool kept = state_->semantic && (capability == KelvoProtocolCapability::semanticState || capability == KelvoProtocolCapability::historyPaging);
                if (!kept)
                    negotiated.capabilities.erase(std::string(capability));
            }
        }
        // Taken after the capabilities were trimmed, so it is what was really negotiated.
        // listenToShell goes by it when it chooses between states and raw output.
        semantic_ = negotiated.capabilities.contains(std::string(KelvoProtocolCapability::semanticState));
        v1::ServerHello serverHello;
        serverHello.set_protocol_version(negotiated.version);
        serverHello.set_challenge(randomBytes(32));
        serverHello.set_server_instance("kelvo-test-host");
        for (const auto& selection : KelvoProtocolNegotiator::selections(negotiated)) {
            *serverHello.add_capabilities() = selection;
        }
        if (state_->helloEdit)
            state_->helloEdit(serverHello);
        // Copied for this connection, so that a later setLegacyServer changes only the logins
        // after it.
        legacy_ = state_->legacy;
        lock.unlock();
        v1::WireMessage answer;
        *answer.mutable_server_hello() = serverHello;
        co_await frames.write(answer, false);

        std::optional<v1::WireMessage> authMessage = co_await frames.read();
        if (!authMessage || !authMessage->has_auth_request())
            throw std::runtime_error("expected an auth request");
        // A second read must find the end of the stream; another frame after the auth request is
        // an error.
        if (co_await frames.read())
            throw std::runtime_error("auth request did not end the stream");
        // Sends the server hello a second time where the auth result is due, and again leaves
        // authenticated_ false.
        if (fault == LoginFault::serverHelloForAuth) {
            co_await frames.write(answer, true);
            co_return;
        }
        // Uses the hello as it was sent, after any edit by the test, so the check is against the
        // challenge and instance the client was shown.
        const std::string payload = expectedPayload(serverHello.challenge(), hello.username(), serverHello.server_instance());
        const bool verified = verifySignature(authMessage->auth_request(), payload);
        lock.lock();
        const std::optional<std::string> refusal = state_->loginRefusal;
        lock.unlock();
        v1::WireMessage result;
        result.mutable_auth_result()->set_ok(verified && !refusal);
        if (!verified)
            result.mutable_auth_result()->set_message("signature verification failed");
        if (verified && refusal)
            result.mutable_auth_result()->set_message(*refusal);
        // Set before the result is written, since the client may open its first request stream as
        // soon as it has read it.
        authenticated_ = verified && !refusal;
        co_await frames.write(result, true);
    }

    // Checked by OpenSSH itself: the key must be allowed, and the SSHSIG must verify for the
    // login namespace over the payload the host rebuilt.
    bool verifySignature(const v1::AuthRequest& request, const std::string& payload)
    {
        const std::string key = keyOf(request.public_key());
        {
            // The lock covers only the search for the key and is free again while ssh-keygen runs.
            std::lock_guard lock(state_->mutex);
            std::vector<std::string> allowed = state_->allowedKeys;
            // The file is read anew at each login, so keys added or removed meanwhile count. Its
            // lines come on top of the keys from allowKey.
            if (state_->authorizedKeysFile) {
                std::ifstream file(*state_->authorizedKeysFile);
                for (std::string line; std::getline(file, line);)
                    allowed.push_back(line);
            }
            if (std::none_of(allowed.begin(), allowed.end(), [&](const std::string& line) { return keyOf(line) == key; })) {
                return false;
            }
        }
        // The armour has to begin at the very first byte; text ahead of it is refused here, before
        // any program is started.
        if (request.signature_pem().find("-----BEGIN SSH SIGNATURE-----\n") != 0)
            return false;
        const auto folder = state_->files->scratchFolder();
        const auto signers = folder / "allowed_signers";
        const auto signature = folder / "signature.sig";
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete when ssh-keygen opens them. The name "kelvo-user" must be the same here and
        // after -I, or no signer is found.
        std::ofstream(signers) << "kelvo-user " << key << "\n";
        std::ofstream(signature, std::ios::binary) << request.signature_pem();
        const auto result = runProgram({"ssh-keygen", "-Y", "verify", "-f", signers.string(), "-I", "kelvo-user", "-n",
                                           "kelvo-shell-auth-v1", "-s", signature.string()},
            payload);
        return result.status == 0;
    }

    // Handles the one request of a stream in a fixed order: record it and wake waiters, build the
    // answer, let the test edit it, then send it or hand it to the fault. A fault therefore works
    // on the real, edited response.
    asio::awaitable<void> request(std::shared_ptr<KelvoTestHostFrames> shared, const v1::Request request)
    {
        KelvoTestHostFrames& frames = *shared;
        const bool attach = request.command_case() == v1::Request::kAttach;
        // Every request but attach ends the client's sending side with its one frame.
        bool endOfStream = false;
        // Attach is left out because its client goes on sending commands; a read here would
        // swallow the first one.
        if (!attach) {
            std::optional<v1::WireMessage> next = co_await frames.read();
            endOfStream = !next;
        }
        std::optional<Fault> fault;
        // A watch compares with the files as they were when its request was seen.
        std::map<std::string, FileStamp> watched;
        {
            std::lock_guard lock(state_->mutex);
            // Stamped under the same lock that records the request. A test that waits until the
            // request is seen and then changes a file can count on that change being reported.
            // Paths that are relative or not served are left out.
            if (request.command_case() == v1::Request::kWatchFiles)
                for (const auto& path : request.watch_files().paths())
                    if (std::filesystem::path(path).is_absolute() && state_->files->serves(path))
                        watched[path] = FileStamp::of(path);
            state_->observed.push_back({request.command_case(), request.request_id(), endOfStream});
            if (auto found = state_->faults.find(request.command_case()); found != state_->faults.end()) {
                fault = found->second;
            }
            state_->notify();
        }
        // With a fault set, a watch goes on to the ordinary answer below instead, so that
        // misbehave has a response to work on.
        if (request.command_case() == v1::Request::kWatchFiles && !fault) {
            co_await watch(frames, request.request_id(), std::move(watched));
            co_return;
        }
        v1::Response response = answer(request);
        {
            std::lock_guard lock(state_->mutex);
            if (auto edit = state_->edits.find(request.command_case()); edit != state_->edits.end())
                edit->second(response);
        }
        if (fault) {
            co_await misbehave(frames, *fault, std::move(response));
            co_return;
        }
        std::shared_ptr<AttachStream> attachStream;
        if (attach) {
            // Known before the client sees the response, so that a test can queue at once.
            attachStream = std::make_shared<AttachStream>();
            // If the attach failed, these fields read as protobuf defaults: the stream is then
            // held with empty identifiers and no shell.
            attachStream->terminalID = response.attach().terminal().id();
            attachStream->attachmentID = response.attach().attachment().id();
            attachStream->readOnly = response.attach().read_only();
            std::lock_guard lock(state_->mutex);
            state_->attachStreams.push_back(attachStream);
            // From here shell output is queued, but nothing is sent before holdAttachment sets the
            // executor. The response, written in between, is therefore the first frame on the
            // stream.
            if (response.has_attach())
                listenToShell(attachStream, *response.mutable_attach());
        }
        // Ends the sending side for every request but attach, whose events follow on the same
        // stream.
        co_await frames.write(wrap(std::move(response)), !attach);
        if (attach)
            co_await holdAttachment(std::move(shared), std::move(attachStream));
    }

    // Sends one faulty answer in place of the good one. It gets the finished response, so most
    // cases bend a single detail and leave the rest as it was.
    asio::awaitable<void> misbehave(KelvoTestHostFrames& frames, Fault fault, v1::Response response)
    {
        switch (fault) {
        case Fault::upperCaseRequestID: {
            std::string id = response.request_id();
            std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
            response.set_request_id(id);
            co_await frames.write(wrap(std::move(response)), true);
            break;
        }
        case Fault::otherRequestID:
            response.set_request_id(newUUID());
            co_await frames.write(wrap(std::move(response)), true);
            break;
        case Fault::closeWithoutAnswer: co_await frames.writeRaw(bytesOf(""), true); break;
        case Fault::terminalEventInstead: {
            v1::WireMessage event;
            // Naming the field is enough to make this a terminal event, though an empty one;
            // without the call the message would carry nothing.
            event.mutable_terminal_event();
            co_await frames.write(event, true);
            break;
        }
        case Fault::twoResponses: {
            // Both frames leave in one write, so the second may already be waiting when the client
            // has read the first. wrap gets a copy here because the response is used again with
            // another identifier.
            v1::WireMessage first = wrap(response);
            std::vector<std::uint8_t> bytes = KelvoTestHostFrames::frame(first);
            response.set_request_id("second");
            const std::vector<std::uint8_t> second = KelvoTestHostFrames::frame(wrap(std::move(response)));
            bytes.insert(bytes.end(), second.begin(), second.end());
            co_await frames.writeRaw(std::move(bytes), true);
            break;
        }
        case Fault::resetStream: frames.stream().cancel(); break;
        // The four bytes are a big-endian length of 4,194,305, one more than 4 MiB, with no
        // payload behind them. The next case sends only two bytes, half of such a header.
        case Fault::oversizedFrameHeader: co_await frames.writeRaw(bytesOf(std::string("\x00\x40\x00\x01", 4)), true); break;
        case Fault::truncatedFrameHeader: co_await frames.writeRaw(bytesOf(std::string(2, '\0')), true); break;
        case Fault::truncatedPayload: {
            std::vector<std::uint8_t> bytes = KelvoTestHostFrames::frame(wrap(std::move(response)));
            // The header still announces the full length, so the client waits for one byte that
            // never comes before the stream ends.
            bytes.resize(bytes.size() - 1);
            co_await frames.writeRaw(std::move(bytes), true);
            break;
        }
        }
    }

    // Under the state's lock: a live terminal's output from here on goes to the attach stream,
    // after the history the response carries.
    void listenToShell(const std::shared_ptr<AttachStream>& attachStream, v1::AttachResponse& accepted)
    {
        const auto found = state_->shells.find(attachStream->terminalID);
        if (found == state_->shells.end())
            return;
        attachStream->shell = found->second;
        attachStream->listenerID = state_->nextListenerID++;
        // Weak, because the stream holds the shell and the shell holds this listener: strong
        // pointers would close a ring that nothing frees.
        std::weak_ptr<State> weakState = state_;
        std::weak_ptr<AttachStream> weakStream = attachStream;
        // Puts one event in a frame addressed to this attachment and queues it. If the host or the
        // stream has gone meanwhile, the event is dropped.
        auto queue = [weakState, weakStream](v1::TerminalEvent event, bool endOfStream) {
            auto state = weakState.lock();
            auto stream = weakStream.lock();
            if (!state || !stream)
                return;
            event.set_terminal_id(stream->terminalID);
            event.set_attachment_id(stream->attachmentID);
            v1::WireMessage message;
            *message.mutable_terminal_event() = std::move(event);
            std::optional<asio::any_io_executor> executor;
            {
                std::lock_guard lock(state->mutex);
                stream->queued.push_back({KelvoTestHostFrames::frame(message), endOfStream, false});
                startWriting(state, stream);
                executor = stream->executor;
            }
            // The shell's own thread runs this: the last hold on the stream, and through it on the
            // shell, must not end here, where the shell would wait for its own thread to end.
            if (executor)
                asio::post(*executor, [state = std::move(state), stream = std::move(stream)] {});
        };
        // Both must hold: the client negotiated semantic states, and the terminal was spawned with
        // an engine screen. Otherwise the attachment gets raw output.
        const auto screen = state_->semanticScreens.find(attachStream->terminalID);
        if (semantic_ && screen != state_->semanticScreens.end()) {
            attachStream->semantic = screen->second;
            screen->second->listen(attachStream->listenerID, [weakState, weakStream] {
                auto state = weakState.lock();
                auto stream = weakStream.lock();
                if (!state || !stream)
                    return;
                std::lock_guard lock(state->mutex);
                queueState(state, stream);
            });
        }
        // A semantic attachment ignores the output text, since its screen arrives as states, but
        // still gets the exit event, which ends the stream.
        const bool raw = !attachStream->semantic;
        KelvoTestHostShell::Listener listener{
            [queue, raw](const std::string& output) {
                if (!raw)
                    return;
                v1::TerminalEvent event;
                event.set_output(output);
                queue(std::move(event), false);
            },
            [queue](int status) {
                v1::TerminalEvent event;
                event.set_exited(status);
                queue(std::move(event), true);
            }};
        // Subscribing and fetching the history are one call. For a semantic attachment the history
        // is not passed on, as its first state shows the screen.
        const std::string history = found->second->subscribe(attachStream->listenerID, std::move(listener));
        if (raw)
            accepted.set_history(history);
    }

    // Under the state's lock: one state of the engine screen goes out after what is queued;
    // changes that come before it is built are carried by it.
    static void queueState(const std::shared_ptr<State>& state, const std::shared_ptr<AttachStream>& attachStream)
    {
        // A change that comes before the stream is served is skipped here without loss:
        // holdAttachment asks for a state itself once it has set the executor.
        if (attachStream->statePending || !attachStream->executor || !attachStream->semantic)
            return;
        attachStream->statePending = true;
        asio::post(*attachStream->executor, [state, attachStream] {
            std::lock_guard lock(state->mutex);
            // Cleared under the same lock that covers building the state, so a change after this
            // point posts a new one and none falls in between.
            attachStream->statePending = false;
            queueEvents(state, attachStream, attachStream->semantic->stateEvents());
        });
    }

    // Under the state's lock.
    static void queueEvents(const std::shared_ptr<State>& state, const std::shared_ptr<AttachStream>& attachStream,
        std::vector<v1::TerminalEvent> events)
    {
        // The frames are built now and queued together, so events of one page stay next to each
        // other on the stream.
        for (v1::TerminalEvent& event : events) {
            event.set_terminal_id(attachStream->terminalID);
            event.set_attachment_id(attachStream->attachmentID);
            v1::WireMessage message;
            *message.mutable_terminal_event() = std::move(event);
            attachStream->queued.push_back({KelvoTestHostFrames::frame(message), false, false});
        }
        startWriting(state, attachStream);
    }

    // Under the state's lock: the page that answers a history request, as the fault set for it says.
    void answerHistoryRequest(const std::shared_ptr<AttachStream>& stream, terminal::v2::HistoryPageRequest request)
    {
        // Read and reset in one step: the fault applies to this request alone, and the next one is
        // answered properly.
        const HistoryFault fault = std::exchange(state_->historyFault, HistoryFault::none);
        if (fault == HistoryFault::unanswered)
            return;
        if (fault == HistoryFault::error) {
            v1::TerminalEvent refusal;
            refusal.set_error("history is not available");
            queueEvents(state_, stream, {std::move(refusal)});
            return;
        }
        if (fault == HistoryFault::otherRange) {
            terminal::v2::Anchor& before = *request.mutable_before();
            before.set_logical_line_id(before.logical_line_id() + request.maximum_rows());
        }
        std::vector<v1::TerminalEvent> page = stream->semantic->historyPageEvents(request);
        if (fault == HistoryFault::twice)
            queueEvents(state_, stream, page);
        queueEvents(state_, stream, std::move(page));
    }

    // Under the state's lock: what one client command does to a live terminal.
    void command(const std::shared_ptr<AttachStream>& stream, const v1::TerminalCommand& command)
    {
        AttachStream& attachStream = *stream;
        // A terminal with fixed text has nothing to act on; holdAttachment still records the
        // command.
        if (!attachStream.shell)
            return;
        switch (command.command_case()) {
        case v1::TerminalCommand::kHistoryPage:
            if (attachStream.semantic)
                answerHistoryRequest(stream, command.history_page());
            break;
        case v1::TerminalCommand::kInput:
            // Input from a viewer is dropped without an answer. The flag may have been set after
            // the attach, by another client's takeover.
            if (!attachStream.readOnly)
                attachStream.shell->write(command.input());
            break;
        case v1::TerminalCommand::kResize: {
            // The shell takes 16-bit sizes. 70,000 becomes 65,535 here, where a plain cast would
            // wrap it to 4,464.
            const auto clamp = [](std::uint32_t value) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65'535)); };
            const v1::Resize& size = command.resize();
            if (!attachStream.readOnly) {
                attachStream.shell->resize(clamp(size.rows()), clamp(size.cols()), clamp(size.pixel_width()),
                    clamp(size.pixel_height()));
                if (attachStream.semantic) {
                    // Every attachment of the screen gets the new size's state.
                    if (attachStream.semantic->resize(size.rows(), size.cols())) {
                        for (const auto& other : state_->attachStreams) {
                            if (other->semantic == attachStream.semantic)
                                queueState(state_, other);
                        }
                    }
                    // The client that asked gets a state even if the size was already right. If
                    // the loop above has just queued one for it, this call finds it pending and
                    // adds nothing.
                    queueState(state_, stream);
                }
            }
            break;
        }
        default: break;
        }
    }

    // Under the state's lock: the attachment is gone; a live terminal forgets it, and waiters hear of it.
    void release(const std::shared_ptr<AttachStream>& attachStream)
    {
        // Waiters need the lock to go on, so they see the changes made below although the call
        // comes first.
        state_->notify();
        // The stream of a terminal with fixed text stays listed, so a test can still look at its
        // commands and its ending after the client has gone.
        if (!attachStream->shell)
            return;
        attachStream->shell->unsubscribe(attachStream->listenerID);
        if (attachStream->semantic)
            attachStream->semantic->unlisten(attachStream->listenerID);
        std::erase_if(state_->attachments,
            [&](const v1::AttachmentInfo& attachment) { return attachment.id() == attachStream->attachmentID; });
        // The calling coroutine has its own hold on the stream, so the stream is not destroyed
        // here, under the lock.
        std::erase(state_->attachStreams, attachStream);
    }

    // The attach stream stays open until the client lets it go; the client's commands are
    // recorded while the test's writes go out beside them.
    asio::awaitable<void> holdAttachment(std::shared_ptr<KelvoTestHostFrames> frames,
        std::shared_ptr<AttachStream> attachStream)
    {
        const auto executor = co_await asio::this_coro::executor;
        {
            // From here on the stream is served. What was queued since the attach goes out first,
            // and a semantic attachment then gets its first state.
            std::lock_guard lock(state_->mutex);
            attachStream->frames = frames;
            attachStream->executor = executor;
            startWriting(state_, attachStream);
            queueState(state_, attachStream);
        }
        // The read is a statement of its own: g++ 12 miscompiles a co_await in the loop's
        // condition here (the host crashed on the first frame once nothing else was awaited
        // before it).
        try {
            // Only reading waits here; the writer started above goes on sending while the client's
            // commands pile up.
            co_await holdWhileAttachmentsStall();
            for (;;) {
                std::optional<v1::WireMessage> message = co_await frames->read();
                // Taken after the read and released at the end of each pass, so it is never held
                // while the next read waits.
                std::lock_guard lock(state_->mutex);
                // A detach ends the stream only for a live shell. Otherwise it is recorded like
                // any other command, and the stream stays open until the client ends it.
                const bool detach = message && message->terminal_command().command_case() == v1::TerminalCommand::kDetach;
                if (!message || (detach && attachStream->shell)) {
                    attachStream->endedByClient = true;
                    release(attachStream);
                    co_return;
                }
                const v1::TerminalCommand& command = message->terminal_command();
                this->command(attachStream, command);
                if (state_->echoInput && command.command_case() == v1::TerminalCommand::kInput) {
                    v1::WireMessage echo;
                    v1::TerminalEvent& event = *echo.mutable_terminal_event();
                    event.set_terminal_id(attachStream->terminalID);
                    event.set_attachment_id(attachStream->attachmentID);
                    event.set_output(command.input());
                    attachStream->queued.push_back({KelvoTestHostFrames::frame(echo), false, false});
                    startWriting(state_, attachStream);
                }
                // The command's effect and its record fall under one lock, so a test that sees the
                // command here can rely on the host having acted on it.
                attachStream->commands.push_back(command);
                state_->notify();
            }
        } catch (const std::exception&) {
            // The client reset the stream or the connection went away.
        }
        // Reached only after an exception, which has already released the lock of its pass.
        // endedByClient stays false: a reset does not count as an orderly end.
        std::lock_guard lock(state_->mutex);
        release(attachStream);
    }

    // Reads nothing while attach streams stall; what the client sent meanwhile is read after.
    asio::awaitable<void> holdWhileAttachmentsStall()
    {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->stall != Stall::attachments)
                    co_return;
            }
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(asio::use_awaitable);
        }
    }

    // Under the state's lock: a writer for what is queued, unless one runs or the stream is
    // not served yet. Writers end when the queue is empty, so none keeps the server's loop.
    static void startWriting(const std::shared_ptr<State>& state, const std::shared_ptr<AttachStream>& attachStream)
    {
        if (attachStream->writing || !attachStream->executor || attachStream->queued.empty())
            return;
        // Set before the post, so that calls made before the writer gets to run do not post a
        // second one.
        attachStream->writing = true;
        // Posted: a spawn on the loop's own thread could start the writer here, under the lock.
        const asio::any_io_executor executor = *attachStream->executor;
        asio::post(executor, [executor, state, attachStream] {
            asio::co_spawn(executor, writeQueued(state, attachStream), asio::detached);
        });
    }

    // Takes one entry at a time under the lock and writes it without, so the test and the shells
    // can queue more meanwhile. The flag is cleared in the same locked step that finds the queue
    // empty; if the two were apart, an entry queued between them would be left without a writer.
    static asio::awaitable<void> writeQueued(std::shared_ptr<State> state, std::shared_ptr<AttachStream> attachStream)
    {
        // Never null here: startWriting needs the executor, which holdAttachment sets together
        // with the frames.
        KelvoTestHostFrames& frames = *attachStream->frames;
        for (;;) {
            AttachStream::Write next;
            {
                std::lock_guard lock(state->mutex);
                if (attachStream->queued.empty()) {
                    attachStream->writing = false;
                    co_return;
                }
                next = std::move(attachStream->queued.front());
                attachStream->queued.pop_front();
            }
            // Caught for each entry, so that after a failure the queue still empties and the
            // writer ends in the ordinary way.
            try {
                if (next.reset) {
                    frames.stream().cancel();
                } else {
                    co_await frames.writeRaw(std::move(next.bytes), next.endOfStream);
                }
            } catch (const std::exception&) {
                // The client went away; later writes fail the same way.
            }
        }
    }

    // Sends the test's prepared batches first and then ends as told: with an ack, by closing the
    // stream, or by staying open and looking at the watched files itself.
    asio::awaitable<void> watch(KelvoTestHostFrames& frames, std::string requestID,
        std::map<std::string, FileStamp> stamps)
    {
        std::vector<v1::FileChangesResponse> batches;
        WatchEnding ending;
        {
            // Copied out, so that the lock is free during the writes. A later setWatch does not
            // change a watch that is already running.
            std::lock_guard lock(state_->mutex);
            batches = state_->watchBatches;
            ending = state_->watchEnding;
        }
        for (auto& batch : batches) {
            v1::Response response;
            response.set_request_id(requestID);
            *response.mutable_file_changes() = std::move(batch);
            co_await frames.write(wrap(std::move(response)), false);
        }
        // The ack is not the last message: a batch that asks for a rescan follows it and ends the
        // stream.
        if (ending == WatchEnding::ack) {
            v1::Response ack;
            ack.set_request_id(requestID);
            ack.mutable_ack();
            co_await frames.write(wrap(ack), false);
            v1::Response more;
            more.set_request_id(requestID);
            more.mutable_file_changes()->set_rescan_required(true);
            co_await frames.write(wrap(std::move(more)), true);
        } else if (ending == WatchEnding::closeStream) {
            co_await frames.writeRaw(bytesOf(""), true);
        } else {
            // Until the client goes away: a batch now and then of the watched files that changed
            // since the last one, often empty; its write fails once the client has reset the
            // stream (and is counted).
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // 500 beats of 20 ms keep the watch going for about ten seconds, unless a write fails
            // first.
            for (int beat = 0; beat < 500; ++beat) {
                timer.expires_after(std::chrono::milliseconds(20));
                co_await timer.async_wait(asio::use_awaitable);
                v1::Response batch;
                batch.set_request_id(requestID);
                auto* changes = batch.mutable_file_changes();
                for (auto& [path, stamp] : stamps) {
                    const FileStamp now = FileStamp::of(path);
                    if (now == stamp)
                        continue;
                    auto* change = changes->add_changes();
                    change->set_path(path);
                    change->set_kind(FileStamp::changeKind(stamp, now));
                    // The new stamp becomes the base for the next beat, so each change is reported
                    // once. Several changes within one beat come out as one, and a file created
                    // and deleted between two looks goes unnoticed.
                    stamp = now;
                }
                co_await frames.write(wrap(std::move(batch)), false);
            }
        }
    }

private:
    // Holds the lock throughout; the helpers it calls rely on that and take none themselves. The
    // file service is asked first, and the commands below are reached only if it declines.
    v1::Response answer(const v1::Request& request)
    {
        v1::Response response;
        response.set_request_id(request.request_id());
        std::lock_guard lock(state_->mutex);
        if (state_->files->answers(request, response))
            return response;
        switch (request.command_case()) {
        case v1::Request::kList:
            // Marks the list as present even when it stays empty, so the client can tell "no
            // terminals" from an answer of another kind.
            response.mutable_list();
            for (const auto& terminal : state_->terminals)
                *response.mutable_list()->add_terminals() = terminal;
            break;
        case v1::Request::kListWorkspaces:
            response.mutable_workspace_list();
            for (const auto& workspace : state_->workspaces) {
                *response.mutable_workspace_list()->add_workspaces() = workspace;
            }
            break;
        case v1::Request::kCreateWorkspace: createWorkspace(request.create_workspace(), response); break;
        case v1::Request::kRenameWorkspace: renameWorkspace(request.rename_workspace(), response); break;
        case v1::Request::kDeleteWorkspace: deleteWorkspace(request.delete_workspace(), response); break;
        case v1::Request::kListTerminals:
            response.mutable_terminal_list();
            for (const auto& terminal : state_->terminals) {
                // Exited terminals are listed only on request here, while the plain list above
                // shows them all.
                const bool exited = terminal.lifecycle() == v1::TERMINAL_LIFECYCLE_EXITED;
                if (terminal.workspace_id() == request.list_terminals().workspace_id() && (!exited || request.list_terminals().include_exited())) {
                    *response.mutable_terminal_list()->add_terminals() = terminal;
                }
            }
            break;
        case v1::Request::kListAttachments:
            response.mutable_attachment_list();
            for (const auto& attachment : state_->attachments) {
                const auto& asked = request.list_attachments();
                // An empty terminal identifier asks for the attachments of the whole workspace.
                if (attachment.workspace_id() == asked.workspace_id() && (asked.terminal_id().empty() || attachment.terminal_id() == asked.terminal_id())) {
                    *response.mutable_attachment_list()->add_attachments() = attachment;
                }
            }
            break;
        case v1::Request::kSpawn: spawn(request.spawn(), response); break;
        case v1::Request::kClose:
            if (auto* terminal = findTerminal(request.close().terminal_id())) {
                if (auto shell = state_->shells.find(terminal->id()); shell != state_->shells.end())
                    shell->second->hangUp();
                // Marked as exited at once, without waiting for the process. The exit listener in
                // startShell leaves terminals in this state alone, so the code 0 set here stays.
                terminal->set_lifecycle(v1::TERMINAL_LIFECYCLE_EXITED);
                terminal->set_status("exited");
                terminal->set_exit_code(0);
                response.mutable_ack();
            } else {
                fail(response, "not_found", "no such terminal");
            }
            break;
        case v1::Request::kRenameTerminal:
            if (auto* terminal = findTerminal(request.rename_terminal().terminal_id())) {
                // Sets only the custom name; the name given at spawn is kept beside it.
                terminal->set_custom_name(request.rename_terminal().name());
                response.mutable_ack();
            } else {
                fail(response, "not_found", "no such terminal");
            }
            break;
        case v1::Request::kAttach: attach(request.attach(), response); break;
        default: fail(response, "unsupported", "command not served by the test host"); break;
        }
        return response;
    }

    static void fail(v1::Response& response, const std::string& code, const std::string& message)
    {
        response.mutable_error()->set_code(code);
        response.mutable_error()->set_message(message);
    }

    // Points into the vector, so the result is good only under the lock and until a terminal is
    // added.
    v1::TerminalInfo* findTerminal(const std::string& id)
    {
        for (auto& terminal : state_->terminals) {
            if (terminal.id() == id)
                return &terminal;
        }
        return nullptr;
    }

    void createWorkspace(const v1::CreateWorkspaceRequest& create, v1::Response& response)
    {
        // Names must differ exactly; case and spaces count.
        for (const auto& workspace : state_->workspaces) {
            if (workspace.name() == create.name())
                return fail(response, "conflict", "a workspace has this name");
        }
        v1::WorkspaceInfo workspace;
        workspace.set_id(newUUID());
        workspace.set_name(create.name());
        workspace.set_revision(1);
        workspace.set_created_at_unix_ms(1'700'000'000'000);
        state_->workspaces.push_back(workspace);
        *response.mutable_workspace()->mutable_workspace() = workspace;
    }

    void renameWorkspace(const v1::RenameWorkspaceRequest& rename, v1::Response& response)
    {
        for (auto& workspace : state_->workspaces) {
            if (workspace.id() == rename.workspace_id()) {
                workspace.set_name(rename.name());
                // Starts at 1 on creation, so the first rename makes it 2.
                workspace.set_revision(workspace.revision() + 1);
                *response.mutable_workspace()->mutable_workspace() = workspace;
                return;
            }
        }
        fail(response, "not_found", "no such workspace");
    }

    void deleteWorkspace(const v1::DeleteWorkspaceRequest& remove, v1::Response& response)
    {
        auto& workspaces = state_->workspaces;
        const auto found = std::find_if(workspaces.begin(), workspaces.end(),
            [&](const v1::WorkspaceInfo& w) { return w.id() == remove.workspace_id(); });
        if (found == workspaces.end())
            return fail(response, "not_found", "no such workspace");
        // The constructor adds the default workspace first and nothing else removes workspaces, so
        // this refusal also keeps front() valid in defaultWorkspaceID().
        if (found->is_default())
            return fail(response, "forbidden", "the default workspace stays");
        workspaces.erase(found);
        response.mutable_ack()->set_message("deleted");
    }

    // Without a shell program this only adds a running terminal to the list; with one it also
    // starts the process.
    void spawn(const v1::SpawnRequest& spawn, v1::Response& response)
    {
        v1::TerminalInfo terminal;
        terminal.set_id(newUUID());
        terminal.set_name(spawn.name().empty() ? "shell" : spawn.name());
        *terminal.mutable_argv() = spawn.argv();
        terminal.set_cwd(spawn.cwd());
        terminal.set_status("running");
        terminal.set_rows(spawn.rows());
        terminal.set_cols(spawn.cols());
        terminal.set_display_id(state_->nextDisplayID++);
        terminal.set_interactive(true);
        terminal.set_workspace_id(spawn.workspace_id());
        terminal.set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
        if (state_->shellProgram) {
            // The client's own command wins; the host's program only fills the gap.
            if (terminal.argv().empty())
                *terminal.mutable_argv() = {state_->shellProgram->begin(), state_->shellProgram->end()};
            // One zero is enough to replace both values: a request for 0 by 132 gives 24 by 80.
            if (terminal.rows() == 0 || terminal.cols() == 0) {
                terminal.set_rows(24);
                terminal.set_cols(80);
            }
            try {
                // Done before the terminal is listed, so a program that cannot be started leaves
                // no terminal behind, only a failure with the reason.
                startShell(terminal);
            } catch (const std::exception& error) {
                return fail(response, "spawn_failed", error.what());
            }
        }
        state_->terminals.push_back(terminal);
        *response.mutable_spawn()->mutable_terminal() = terminal;
    }

    // Under the state's lock. The host's own listener records the exit.
    void startShell(const v1::TerminalInfo& terminal)
    {
        const std::vector<std::string> argv(terminal.argv().begin(), terminal.argv().end());
        // Sizes are capped at 1000 for the process and for the screen below, while the terminal's
        // record keeps what was asked for.
        auto shell = std::make_shared<KelvoTestHostShell>(argv, static_cast<std::uint16_t>(std::min<std::uint32_t>(terminal.rows(), 1000)),
            static_cast<std::uint16_t>(std::min<std::uint32_t>(terminal.cols(), 1000)), terminal.cwd());
        // Weak, since the state owns the shell and the shell owns the listener; a strong pointer
        // would keep all of them alive.
        std::weak_ptr<State> weakState = state_;
        const std::string id = terminal.id();
        std::shared_ptr<KelvoTestHostSemantic> screen;
        if (state_->semantic) {
            screen = std::make_shared<KelvoTestHostSemantic>(std::min<std::uint32_t>(terminal.rows(), 1000), std::min<std::uint32_t>(terminal.cols(), 1000));
            state_->semanticScreens[terminal.id()] = screen;
        }
        // From the start: the shell may have printed before this, and the new screen has no
        // listener yet that could wait on a lock.
        shell->subscribeFromStart(0, {[screen](const std::string& output) {
                                          if (screen)
                                              screen->feed(output);
                                      },
                                         [weakState, id](int status) {
                                 auto state = weakState.lock();
                                 if (!state)
                                     return;
                                 // The caller of startShell holds this lock until the terminal is
                                 // listed, so a process that ends at once still finds its terminal
                                 // here.
                                 std::lock_guard lock(state->mutex);
                                 for (auto& info : state->terminals) {
                                     if (info.id() == id && info.lifecycle() != v1::TERMINAL_LIFECYCLE_EXITED) {
                                         info.set_lifecycle(v1::TERMINAL_LIFECYCLE_EXITED);
                                         info.set_status("exited");
                                         info.set_exit_code(status);
                                     }
                                 }
                                 state->notify(); }});
        state_->shells[terminal.id()] = std::move(shell);
    }

    // Under the state's lock: a takeover leaves other controllers of the terminal as viewers.
    void demoteControllers(const std::string& terminalID)
    {
        for (auto& attachment : state_->attachments) {
            if (attachment.terminal_id() != terminalID || attachment.role() != v1::ATTACHMENT_ROLE_CONTROLLER)
                continue;
            attachment.set_role(v1::ATTACHMENT_ROLE_VIEWER);
            for (const auto& stream : state_->attachStreams) {
                if (stream->attachmentID != attachment.id())
                    continue;
                // Takes effect at once: input that arrives from now on is dropped, even if the
                // client has not yet read the event that tells it so.
                stream->readOnly = true;
                v1::WireMessage message;
                v1::TerminalEvent& event = *message.mutable_terminal_event();
                event.set_terminal_id(terminalID);
                event.set_attachment_id(stream->attachmentID);
                event.mutable_lease_changed()->set_read_only(true);
                event.mutable_lease_changed()->set_reason("taken over by another client");
                stream->queued.push_back({KelvoTestHostFrames::frame(message), false, false});
                startWriting(state_, stream);
            }
        }
    }

    // Fills in the acceptance and records the attachment. For a live shell the history comes
    // later, from listenToShell.
    void attach(const v1::AttachRequest& attach, v1::Response& response)
    {
        v1::TerminalInfo* terminal = findTerminal(attach.terminal_id());
        if (!terminal)
            return fail(response, "not_found", "no such terminal");
        auto* accepted = response.mutable_attach();
        *accepted->mutable_terminal() = *terminal;
        accepted->set_lease_id("lease-" + std::to_string(terminal->display_id()));
        // Another controller holds the lease unless the client takes over.
        const bool heldElsewhere = std::any_of(state_->attachments.begin(), state_->attachments.end(), [&](const auto& a) {
            return a.terminal_id() == terminal->id() && a.role() == v1::ATTACHMENT_ROLE_CONTROLLER;
        });
        // With a controller already there, a plain attach becomes a viewer and a takeover becomes
        // the controller. Without one, the client controls unless it asked for read-only.
        const bool readOnly = attach.read_only() || (heldElsewhere && !attach.takeover());
        accepted->set_read_only(readOnly);
        accepted->set_resume_token("resume-" + terminal->id());
        const bool live = state_->shells.contains(terminal->id());
        // Done before the new attachment is added below, which would otherwise be demoted along
        // with the others.
        if (live && heldElsewhere && attach.takeover())
            demoteControllers(terminal->id());
        // Only a live shell is refused after its exit; an exited terminal with fixed text can
        // still be attached to.
        if (live && terminal->lifecycle() == v1::TERMINAL_LIFECYCLE_EXITED)
            return fail(response, "not_found", "terminal has exited");
        if (!live)
            accepted->set_history("$ echo hello\r\nhello\r\n");
        // The fixed snapshot shows the alternate screen and carries the normal screen's text
        // beside it, so both have contents a test can recognise.
        auto* snapshot = live ? nullptr : accepted->mutable_snapshot();
        if (snapshot) {
            snapshot->set_rows(terminal->rows());
            snapshot->set_cols(terminal->cols());
            snapshot->set_contents("alternate");
            snapshot->set_alternate_screen(true);
            snapshot->set_normal_contents("normal");
        }
        // A legacy connection gets no attachment record. Its stream has an empty attachment
        // identifier, and it does not count as a controller for later clients.
        if (!legacy_) {
            v1::AttachmentInfo attachment;
            attachment.set_id(newUUID());
            attachment.set_connection_id(id_);
            attachment.set_workspace_id(terminal->workspace_id());
            attachment.set_terminal_id(terminal->id());
            attachment.set_role(readOnly ? v1::ATTACHMENT_ROLE_VIEWER : v1::ATTACHMENT_ROLE_CONTROLLER);
            attachment.set_state(v1::ATTACHMENT_STATE_LIVE);
            attachment.set_created_at_unix_ms(1'700'000'000'500);
            state_->attachments.push_back(attachment);
            state_->notify();
            *accepted->mutable_attachment() = attachment;
        }
    }

    std::shared_ptr<State> state_;
    const std::string id_;
    // Set by login and read by serve() for each later stream that carries a request.
    bool authenticated_ = false;
    bool legacy_ = false;
    bool semantic_ = false;
};

// ---- Host ---------------------------------------------------------------------------------------

KelvoTestHost::KelvoTestHost(std::filesystem::path fileRoot)
    : fileRoot_(std::move(fileRoot))
    , state_(std::make_shared<State>())
{
    state_->files = std::make_unique<KelvoTestHostFiles>(fileRoot_);
    v1::WorkspaceInfo workspace;
    workspace.set_id(newUUID());
    workspace.set_name("Default");
    workspace.set_revision(1);
    workspace.set_created_at_unix_ms(1'600'000'000'000);
    workspace.set_is_default(true);
    state_->workspaces.push_back(workspace);
}

// The server has ended its connections by now. What the state still holds of them goes with
// the host: the newest login, which holds the state in turn, and the attach streams kept for
// inspection, which hold the server's loop through their QUIC streams.
KelvoTestHost::~KelvoTestHost()
{
    // Shells first, outside the lock: their threads may be delivering to the state.
    std::map<std::string, std::shared_ptr<KelvoTestHostShell>> shells;
    // Declared outside the locked block, so what they take over is destroyed after the mutex is
    // free.
    std::shared_ptr<Connection> connection;
    std::vector<std::shared_ptr<AttachStream>> attachStreams;
    {
        std::lock_guard lock(state_->mutex);
        shells.swap(state_->shells);
        // The attach streams hold their shells too. With these holds gone, clear() below lets go
        // of the last ones the host has.
        for (const auto& stream : state_->attachStreams)
            stream->shell.reset();
        connection = std::move(state_->current);
        attachStreams.swap(state_->attachStreams);
    }
    shells.clear();
    // A destructor must not throw, so a folder that cannot be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(state_->files->scratchFolder(), ignored);
}

// Handles one stream from its first message to its end. Exceptions stop here and are counted, so a
// stream that goes wrong does not disturb the server or the other streams.
asio::awaitable<void> KelvoTestHost::serve(std::shared_ptr<KelvoQUICStream> stream)
{
    // A hold of its own, so that the state outlives the host if this coroutine does.
    auto state = state_;
    {
        std::lock_guard lock(state->mutex);
        // Counted before anything is read, so a stream that never sends a message counts as well.
        ++state->streams;
        state->notify();
    }
    auto shared = std::make_shared<KelvoTestHostFrames>(std::move(stream));
    KelvoTestHostFrames& frames = *shared;
    try {
        std::optional<v1::WireMessage> first = co_await frames.read();
        Stall stall;
        {
            std::lock_guard lock(state->mutex);
            stall = state->stall;
        }
        const bool hello = first && first->has_client_hello();
        // The stall is chosen by the first message: a hello waits under the login stall, anything
        // else under the request stall.
        if ((hello && stall == Stall::login) || (!hello && first && stall == Stall::requests)) {
            co_await holdUnanswered(frames);
            co_return;
        }
        std::shared_ptr<Connection> connection;
        if (first && first->has_client_hello()) {
            connection = std::make_shared<Connection>(state);
            {
                std::lock_guard lock(state->mutex);
                // Made current before the login has succeeded. Requests that come too early find a
                // connection that is not authenticated and are turned away, as are those of an
                // older connection that this one replaces.
                state->current = connection;
                if (state->downloadsPerConnection)
                    state->files->forgetDownloads();
            }
            co_await connection->login(frames, first->client_hello());
            co_return;
        }
        {
            std::lock_guard lock(state->mutex);
            connection = state->current;
        }
        if (!first || !first->has_request() || !connection || !connection->authenticated()) {
            throw std::runtime_error("stream without a request of a logged-in connection");
        }
        co_await connection->request(shared, first->request());
    } catch (const std::exception&) {
        std::lock_guard lock(state->mutex);
        ++state->resets;
        state->notify();
    }
}

// Until the client gives up on the stream or the connection ends, when an empty write fails;
// for a minute at most.
asio::awaitable<void> KelvoTestHost::holdUnanswered(KelvoTestHostFrames& frames)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int beat = 0; beat < 3000; ++beat) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
        // Sends nothing, but throws once the stream is gone. serve() catches that, so a request
        // given up during a stall shows up in resetsSeen().
        co_await frames.writeRaw({}, false);
    }
}

void KelvoTestHost::allowKey(std::string line)
{
    std::lock_guard lock(state_->mutex);
    state_->allowedKeys.push_back(std::move(line));
}

void KelvoTestHost::setLegacyServer(bool legacy)
{
    std::lock_guard lock(state_->mutex);
    state_->legacy = legacy;
}

void KelvoTestHost::setServerHello(std::function<void(v1::ServerHello&)> edit)
{
    std::lock_guard lock(state_->mutex);
    state_->helloEdit = std::move(edit);
}

void KelvoTestHost::setLoginFault(LoginFault fault)
{
    std::lock_guard lock(state_->mutex);
    state_->loginFault = fault;
}

void KelvoTestHost::setStall(Stall stall)
{
    std::lock_guard lock(state_->mutex);
    state_->stall = stall;
}

// Holds for every login from now on; a second call only changes the message.
void KelvoTestHost::refuseLogin(std::string message)
{
    std::lock_guard lock(state_->mutex);
    state_->loginRefusal = std::move(message);
}

// Replaces a fault already set for this command. Requests that were already looked up keep the
// answer they were given.
void KelvoTestHost::setFault(v1::Request::CommandCase command, Fault fault)
{
    std::lock_guard lock(state_->mutex);
    state_->faults[command] = fault;
}

void KelvoTestHost::clearFault(v1::Request::CommandCase command)
{
    std::lock_guard lock(state_->mutex);
    state_->faults.erase(command);
}

// One edit per command, the latest. A watch without a fault never reaches it, since watch() builds
// its own responses.
void KelvoTestHost::setResponseEdit(v1::Request::CommandCase command, std::function<void(v1::Response&)> edit)
{
    std::lock_guard lock(state_->mutex);
    state_->edits[command] = std::move(edit);
}

// When on, each new hello makes the file service forget its downloads, whether or not that login
// then succeeds.
void KelvoTestHost::setDownloadsPerConnection(bool perConnection)
{
    std::lock_guard lock(state_->mutex);
    state_->downloadsPerConnection = perConnection;
}

// Call it before the client logs in, because login drops capabilities according to it. Terminals
// that exist already are not given a process.
void KelvoTestHost::runShells(std::vector<std::string> argv)
{
    std::lock_guard lock(state_->mutex);
    state_->shellProgram = std::move(argv);
}

// Has to be set before both login and spawn: login keeps the semantic capabilities only then, and
// startShell makes an engine screen only then. It matters only together with runShells.
void KelvoTestHost::serveSemanticState(bool semantic)
{
    std::lock_guard lock(state_->mutex);
    state_->semantic = semantic;
}

void KelvoTestHost::allowKeysFrom(std::filesystem::path authorizedKeys)
{
    std::lock_guard lock(state_->mutex);
    state_->authorizedKeysFile = std::move(authorizedKeys);
}

void KelvoTestHost::setWatch(std::vector<v1::FileChangesResponse> batches, WatchEnding ending)
{
    std::lock_guard lock(state_->mutex);
    state_->watchBatches = std::move(batches);
    state_->watchEnding = ending;
}

std::string KelvoTestHost::defaultWorkspaceID() const
{
    std::lock_guard lock(state_->mutex);
    return state_->workspaces.front().id();
}

// Adds a terminal with no process behind it, which attach serves with fixed text even while real
// shells are on.
std::string KelvoTestHost::addTerminal(const std::string& workspaceID, const std::string& name, bool running)
{
    std::lock_guard lock(state_->mutex);
    v1::TerminalInfo terminal;
    terminal.set_id(newUUID());
    terminal.set_name(name);
    terminal.add_argv("/bin/sh");
    terminal.set_cwd("/home/kelvo");
    terminal.set_status(running ? "running" : "exited");
    if (!running)
        terminal.set_exit_code(0);
    terminal.set_rows(24);
    terminal.set_cols(80);
    terminal.set_display_id(state_->nextDisplayID++);
    terminal.set_workspace_id(workspaceID);
    terminal.set_lifecycle(running ? v1::TERMINAL_LIFECYCLE_RUNNING : v1::TERMINAL_LIFECYCLE_EXITED);
    state_->terminals.push_back(terminal);
    return terminal.id();
}

// Plays another client as controller under a connection identifier of its own. A later attach to
// the same terminal is then read-only unless it takes over.
std::string KelvoTestHost::addAttachment(const std::string& workspaceID, const std::string& terminalID)
{
    std::lock_guard lock(state_->mutex);
    v1::AttachmentInfo attachment;
    attachment.set_id(newUUID());
    attachment.set_connection_id(newUUID());
    attachment.set_workspace_id(workspaceID);
    attachment.set_terminal_id(terminalID);
    attachment.set_role(v1::ATTACHMENT_ROLE_CONTROLLER);
    attachment.set_state(v1::ATTACHMENT_STATE_LIVE);
    attachment.set_created_at_unix_ms(1'700'000'000'000);
    state_->attachments.push_back(attachment);
    return attachment.id();
}

// An empty event addressed to the newest attach stream, for the test to fill in and pass to
// sendEvent. It throws if no client has attached yet.
v1::TerminalEvent KelvoTestHost::terminalEvent() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->attachStreams.empty())
        throw std::logic_error("no attach stream yet");
    v1::TerminalEvent event;
    event.set_terminal_id(state_->attachStreams.back()->terminalID);
    event.set_attachment_id(state_->attachStreams.back()->attachmentID);
    return event;
}

void KelvoTestHost::sendEvent(v1::TerminalEvent event)
{
    v1::WireMessage message;
    *message.mutable_terminal_event() = std::move(event);
    sendOnAttachment(std::move(message));
}

void KelvoTestHost::sendOnAttachment(v1::WireMessage message, bool endOfStream)
{
    queueOnAttachment(KelvoTestHostFrames::frame(message), endOfStream, false);
}

// The bytes go out as given, without a frame around them, so a test can send broken or partial
// frames.
void KelvoTestHost::sendRawOnAttachment(std::vector<std::uint8_t> bytes, bool endOfStream)
{
    queueOnAttachment(std::move(bytes), endOfStream, false);
}

// Goes through the queue like any write, so what was queued earlier is sent or tried before the
// reset.
void KelvoTestHost::resetAttachment() { queueOnAttachment({}, false, true); }

// Always aims at the newest attach stream. If that stream is not served yet, the entry waits until
// holdAttachment starts the writer.
void KelvoTestHost::queueOnAttachment(std::vector<std::uint8_t> bytes, bool endOfStream, bool reset)
{
    std::lock_guard lock(state_->mutex);
    if (state_->attachStreams.empty())
        throw std::logic_error("no attach stream yet");
    const auto& attachStream = state_->attachStreams.back();
    attachStream->queued.push_back({std::move(bytes), endOfStream, reset});
    Connection::startWriting(state_, attachStream);
}

void KelvoTestHost::setEchoInput(bool echo)
{
    std::lock_guard lock(state_->mutex);
    state_->echoInput = echo;
}

void KelvoTestHost::setNextHistoryFault(HistoryFault fault)
{
    std::lock_guard lock(state_->mutex);
    state_->historyFault = fault;
}

// Looks at the newest stream still listed. A live shell's stream leaves the list when it ends, so
// read its commands before the client detaches.
std::vector<v1::TerminalCommand> KelvoTestHost::terminalCommands() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->attachStreams.empty())
        return {};
    return state_->attachStreams.back()->commands;
}

// True only after an orderly end by the client, not after a reset. Live shells' streams are no
// longer listed by then; watch attachmentCount() for those.
bool KelvoTestHost::attachmentEndedByClient() const
{
    std::lock_guard lock(state_->mutex);
    return !state_->attachStreams.empty() && state_->attachStreams.back()->endedByClient;
}

std::vector<KelvoTestHost::Observed> KelvoTestHost::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->observed;
}

// Includes records made by addAttachment, and those of terminals with fixed text even after their
// client has left.
std::size_t KelvoTestHost::attachmentCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->attachments.size();
}

int KelvoTestHost::streamsOpened() const
{
    std::lock_guard lock(state_->mutex);
    return state_->streams;
}

// Counts the streams that ended in an exception inside serve(). A reset attach stream is caught
// earlier, in holdAttachment, and does not count.
int KelvoTestHost::resetsSeen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->resets;
}

// Calls the condition without the lock, because conditions use the host's own locking methods. It
// is tried at once and then after each notify() until the time limit.
bool KelvoTestHost::waitFor(const std::function<bool()>& condition) const
{
    std::unique_lock lock(state_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + test::liveWaitLimit;
    while (true) {
        // Read before the condition is tried: if the count goes from 5 to 6 during the check, the
        // wait below sees the difference and returns without sleeping.
        const std::uint64_t seen = state_->changes;
        lock.unlock();
        if (condition())
            return true;
        lock.lock();
        if (!state_->changed.wait_until(lock, deadline, [&] { return state_->changes != seen; })) {
            lock.unlock();
            // One last look at the deadline, for conditions that came true without a notify().
            return condition();
        }
    }
}

} // namespace kelvo::test
