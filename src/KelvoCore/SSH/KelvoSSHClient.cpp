/*
 * Connects to an SSH server through libssh, logs in with one identity key, and runs shells and
 * SFTP operations over that connection. The libssh calls of connect() are handed to a
 * KelvoSSHLoop, which the client shares with its shells and SFTP channels and shuts down at its
 * end. Each SFTP operation passes through withSFTP(), which opens a channel, performs the
 * handshake, runs the operation and closes the channel again. Failures that need awaited clean-up
 * are kept in an exception_ptr, because co_await is not allowed inside a catch block.
 */
#include <KelvoCore/SSH/KelvoSSHClient.h>

#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/SSH/KelvoSSHHostKeys.h>
#include <KelvoCore/SSH/KelvoSSHLoop.h>
#include <KelvoCore/SSH/KelvoSSHTerminalAttachment.h>
#include <KelvoCore/SSH/SSHCiphers.h>
#include <KelvoCore/SSH/SSHLocaleEnvironment.h>
#include <KelvoCore/SSH/SSHSFTPChannel.h>
#include <KelvoCore/SSH/SSHShellHandler.h>
#include <KelvoCore/Trust/KelvoSSHIdentityKey.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include <cerrno>
#include <system_error>

#include <mutex>

namespace kelvo {

namespace {

// Serialises the read, compare and write of stored host keys across connections.
std::mutex hostKeyMutex;

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, so
// callers test it first.
bool lostChannel(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KelvoSFTPError& error) {
        return error.errorCase() == KelvoSFTPError::Case::connectionLost;
    } catch (...) {
        return false;
    }
}

// Matches the error that SFTPSession::nextPacket() stores when its task is cancelled.
bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// libssh reads the value through an untyped pointer, so its real type must be the one the option
// expects: text, unsigned int or bool in the calls below.
void setOption(ssh_session session, ssh_options_e option, const void* value)
{
    if (ssh_options_set(session, option, value) != SSH_OK) {
        throw KelvoSSHLibraryError(ssh_get_error(session));
    }
}

// The TCP connection is made here rather than by libssh, so that its failure keeps the
// system's error and cannot be mistaken for the server closing the connection.
int connectTCP(const std::string& host, std::uint16_t port)
{
    // Both IPv4 and IPv6 addresses are tried in the order the resolver gives, and the first that
    // connects wins. If none does, the error of the last attempt is reported. The caller owns the
    // returned descriptor.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (resolved != 0) {
        throw KelvoSSHLibraryError("无法解析主机名 " + host + "：" + ::gai_strerror(resolved));
    }
    int error = 0;
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            ::freeaddrinfo(addresses);
            // Small packets such as keystrokes leave at once instead of waiting for earlier data
            // to be acknowledged. The result is ignored, as the connection works without it.
            int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            return fd;
        }
        // Saved before close(), which may overwrite errno.
        error = errno;
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    // The system's text is English: it goes inside a sentence of the user's language.
    throw std::system_error(error, std::generic_category(), "无法连接到 " + host + ":" + std::to_string(port));
}

void configure(ssh_session session, const std::string& host, std::uint16_t port, const std::string& username)
{
    // HOST before USER: libssh takes "user@host" apart in HOST.
    setOption(session, SSH_OPTIONS_HOST, host.c_str());
    setOption(session, SSH_OPTIONS_USER, username.c_str());
    // libssh reads an unsigned int here; a pointer to the 16-bit port would make it read past the
    // variable.
    unsigned int portNumber = port;
    setOption(session, SSH_OPTIONS_PORT, &portNumber);
    // ~/.ssh/config could redirect the connection or run a ProxyCommand.
    bool processConfig = false;
    setOption(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    // Host keys are ours to keep; libssh's known_hosts files stay untouched.
    setOption(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    setOption(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    // RSA only with SHA-512 signatures.
    setOption(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, "ssh-ed25519,rsa-sha2-512");
    // Worked out once per process, on the first connection, and reused by later ones.
    static const std::string ciphers = offeredCiphers(cpuHasAESInstructions());
    setOption(session, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str());
    setOption(session, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str());
}

// Tells a connection that ended during the handshake, key check or login from an error on a live
// one, whose text comes from libssh.
[[noreturn]] void throwBeforeAuthentication(ssh_session session)
{
    if (!ssh_is_connected(session)) {
        throw KelvoSSHError(KelvoSSHError::Case::authenticationClosed);
    }
    throw KelvoSSHLibraryError(ssh_get_error(session));
}

// Must run after ssh_connect(), which obtains the server's key, and before authenticate(), so that
// a server with a changed key is never offered the identity.
void checkHostKey(ssh_session session, KelvoUserDefaults& defaults, const std::string& endpoint)
{
    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(session, &serverKey) != SSH_OK) {
        throwBeforeAuthentication(session);
    }
    UniqueSSHKey key(serverKey);
    const std::string text = openSSHPublicKeyText(key.get());
    const std::string storageKey = sshhostkeys::storageKey(endpoint);
    // Held to the end of the function: of two first connections to one endpoint, the second then
    // sees the key the first stored and compares with it, instead of both storing their own.
    std::lock_guard lock(hostKeyMutex);
    // The file is checked before anything is read from it, so a stored key that others could have
    // altered is not used for the comparison.
    if (auto file = defaults.file()) {
        try {
            KelvoTrustedFile::check(*file);
        } catch (const KelvoUntrustedFileError& reason) {
            ssh_disconnect(session);
            throw KelvoSSHError::untrustedHostKeyFile(reason);
        }
    }
    auto stored = defaults.string(storageKey);
    if (stored && *stored != text) {
        ssh_disconnect(session);
        throw KelvoSSHError::hostKeyChanged(endpoint, sshhostkeys::fingerprint(*stored), sshhostkeys::fingerprint(text));
    }
    // An equal key needs no write. A new one is stored before login, so it stays remembered even
    // if authentication then fails.
    if (!stored) {
        defaults.setString(storageKey, text);
    }
}

// One offer of the identity, and only when the server takes public keys at all.
void authenticate(ssh_session session, ssh_key key)
{
    // The "none" request comes first because the server's list of methods is known only after it
    // has answered; a server that asks for no login accepts it outright. The null user name stands
    // for the one set in configure().
    int result = ssh_userauth_none(session, nullptr);
    if (result == SSH_AUTH_SUCCESS) {
        return;
    }
    if (result == SSH_AUTH_ERROR) {
        throwBeforeAuthentication(session);
    }
    if (!(ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY)) {
        throw KelvoSSHLibraryError("SSH 服务端不接受公钥认证");
    }
    result = ssh_userauth_publickey(session, nullptr, key);
    if (result == SSH_AUTH_SUCCESS) {
        return;
    }
    if (result == SSH_AUTH_ERROR) {
        throwBeforeAuthentication(session);
    }
    // Partial success ends here as well as denial: no further method is tried after the key.
    throw KelvoSSHLibraryError("SSH 服务端拒绝了身份密钥");
}

} // namespace

asio::awaitable<std::unique_ptr<KelvoSSHClient>> KelvoSSHClient::connect(std::string host, std::uint16_t port,
    std::string username, KelvoIdentity identity,
    std::shared_ptr<KelvoUserDefaults> defaults, std::chrono::milliseconds answerLimit,
    SFTPProgressFloor progressFloor)
{
    // Imported before the loop exists, so an unusable key fails without any network traffic.
    std::shared_ptr<std::remove_pointer_t<ssh_key>> key = importIdentityKey(identity);
    auto loop = std::make_shared<KelvoSSHLoop>();
    const std::string endpoint = sshhostkeys::endpoint(host, port);
    std::exception_ptr failure;
    try {
        // The lambda refers to locals of this coroutine, which must therefore outlive its run on
        // the loop. Its steps depend on their order: options before the handshake, the host key
        // before the login, and polling only after login has succeeded.
        auto establish = [&, raw = loop.get()] {
            ssh_session session = raw->session();
            configure(session, host, port, username);
            raw->adoptSocket(connectTCP(host, port));
            if (ssh_connect(session) != SSH_OK) {
                throwBeforeAuthentication(session);
            }
            checkHostKey(session, *defaults, endpoint);
            authenticate(session, key.get());
            raw->startPolling();
        };
        co_await loop->run(std::move(establish));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No client exists yet whose destructor would do this.
        loop->shutdown();
        std::rethrow_exception(failure);
    }
    // The constructor is private, so std::make_unique could not call it.
    co_return std::unique_ptr<KelvoSSHClient>(new KelvoSSHClient(std::move(loop), answerLimit,
        std::move(progressFloor)));
}

// Runs after close() too, so shutdown() must bear being called twice.
KelvoSSHClient::~KelvoSSHClient()
{
    // Without this a released client would keep its thread, its connection and its shells.
    loop_->shutdown();
}

// As a coroutine it does nothing until awaited; calling it and dropping the result leaves the
// connection open.
asio::awaitable<void> KelvoSSHClient::close()
{
    loop_->shutdown();
    co_return;
}

asio::awaitable<bool> KelvoSSHClient::isConnected()
{
    try {
        auto connected = [loop = loop_.get()] { return loop->connected(); };
        co_return co_await loop_->run(std::move(connected));
    } catch (const KelvoSSHError&) {
        // A closed loop refuses the question.
        co_return false;
    }
}

asio::awaitable<std::shared_ptr<KelvoSSHTerminalAttachment>> KelvoSSHClient::openShell(std::string name,
    std::uint32_t rows,
    std::uint32_t columns)
{
    auto shell = std::make_shared<SSHShellHandler>(loop_, rows, columns, sshLocaleEnvironment(environ));
    auto open = [shell] { return shell->open(); };
    // The attachment is made only after the shell has opened, so a failed open throws and yields
    // no attachment.
    co_await loop_->runUntilDone(std::move(open));
    co_return std::make_shared<KelvoSSHTerminalAttachment>(std::move(name), loop_, std::move(shell));
}

asio::awaitable<void> KelvoSSHClient::withSFTP(std::function<asio::awaitable<void>(SFTPSession&)> operation)
{
    // Shared by both sides: the channel fills the queue and the session takes packets from it.
    auto queue = std::make_shared<SFTPPacketQueue>();
    auto channel = std::make_shared<SSHSFTPChannel>(loop_, queue);
    // Outside the try: if opening fails there is no session to close, and the error goes straight
    // to the caller.
    co_await channel->open();
    SFTPSession session(channel, queue, 1, answerLimit_, progressFloor_);
    std::exception_ptr failure;
    try {
        co_await session.initialize();
        co_await operation(session);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task refuses every later wait, and the channel must still close.
    if (failure && isCancellation(failure)) {
        co_await asio::this_coro::reset_cancellation_state();
    }
    // Reached after success and failure alike. Session close() swallows its own errors, so the
    // operation's failure is the one rethrown below.
    co_await session.close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<std::vector<KelvoRemoteFile>> KelvoSSHClient::listSFTPFiles(std::string path)
{
    std::vector<KelvoRemoteFile> entries;
    // The operation returns nothing, so the result leaves through a captured reference. The lambda
    // is itself a coroutine that uses its captures after suspending; withSFTP() keeps it alive in
    // its parameter until the operation ends.
    co_await withSFTP([&](SFTPSession& session) -> asio::awaitable<void> {
        entries = co_await sftpfiles::list(session, path);
    });
    co_return entries;
}

asio::awaitable<KelvoRemoteFile> KelvoSSHClient::statSFTPFile(std::string path)
{
    KelvoRemoteFile file;
    co_await withSFTP([&](SFTPSession& session) -> asio::awaitable<void> {
        file = co_await sftpfiles::stat(session, path);
    });
    co_return file;
}

asio::awaitable<void> KelvoSSHClient::createSFTPDirectory(std::string path)
{
    // No coroutine of its own: the lambda just passes on the awaitable, while `path` lives in this
    // frame until the await is over.
    co_await withSFTP([&](SFTPSession& session) { return sftpfiles::createDirectory(session, path); });
}

asio::awaitable<void> KelvoSSHClient::removeSFTPFile(std::string path, bool directory)
{
    co_await withSFTP([&](SFTPSession& session) { return sftpfiles::remove(session, path, directory); });
}

asio::awaitable<void> KelvoSSHClient::renameSFTPFile(std::string source, std::string destination)
{
    co_await withSFTP([&](SFTPSession& session) { return sftpfiles::rename(session, source, destination); });
}

asio::awaitable<void> KelvoSSHClient::uploadSFTPFile(std::filesystem::path localPath, std::string remotePath,
    KelvoSFTPProgress progress, bool overwrite)
{
    // The local file is opened first: a missing source must not empty the remote file. It is
    // opened on the connection's thread, as a slow file system would hold up the caller's.
    auto open = [&localPath] { return sftpfiles::openLocalSource(localPath); };
    auto source = std::make_shared<sftpfiles::LocalSource>(co_await loop_->run(std::move(open)));
    // Chosen here rather than inside the upload, so that the clean-up below knows the name after a
    // failure.
    const std::string temporary = sftpfiles::temporaryUploadPath(remotePath);
    std::exception_ptr failure;
    try {
        co_await withSFTP([&](SFTPSession& session) {
            // Hands the open file to upload() and leaves an empty source behind, so the descriptor
            // is not closed a second time below.
            return sftpfiles::upload(session, std::exchange(*source, {}), remotePath, progress, overwrite, temporary);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // Still open only when the lambda never ran, for example because the channel or the handshake
    // failed.
    if (source->fd >= 0) {
        ::close(source->fd);
    }
    // In these cases the upload's session has ended and can send no removal itself, so a new one
    // is opened. After a cancellation inside the session, withSFTP() has already reset the
    // cancellation state, which lets this removal wait for its answers.
    if (failure && (lostChannel(failure) || isCancellation(failure))) {
        try {
            co_await removeSFTPFile(temporary, false);
        } catch (...) {
            // The connection went with the channel: the temporary file stays where it is.
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> KelvoSSHClient::downloadSFTPFile(std::string remotePath, std::uint64_t size,
    std::filesystem::path destination, KelvoSFTPProgress progress, std::optional<std::uint64_t> toEndWithin)
{
    // Unlike an upload, no second session follows a failure: the channel is closed and the error
    // goes to the caller.
    co_await withSFTP([&](SFTPSession& session) {
        return sftpfiles::download(session, remotePath, size, destination, progress, toEndWithin);
    });
}

} // namespace kelvo
