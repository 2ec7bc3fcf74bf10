/*
 * Plays the remote host for cache tests without a network. Each host call first raises its
 * counter, then passes the gate, and then looks up its path, which is also where an injected
 * failure is thrown. Downloads go on to write the file to disk, because the cache reads it back
 * from there. A test sets the public fields before or during a held call, then calls release() to
 * let it continue. The gate state is plain data without locking, so calls and test must share one
 * thread.
 */
#pragma once

#include <KelvoApp/Text/KelvoRemoteTextWorkspace.h>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelvo::test {

// A host for the text cache: files in memory, downloads written to the real destination, calls
// counted, failures injected, and one gate that holds the next host call until released.
class FakeRemoteTextWorkspace : public KelvoRemoteTextWorkspace {
public:
    struct File {
        std::string content;
        std::string snapshot = "s1";
        std::string sha256 = "digest";
        double modifiedAt = 1000;
        std::optional<std::uint64_t> reportedSize; // the content's size unless set
    };

    static File text(std::string content, std::string snapshot = "s1")
    {
        File file;
        file.content = std::move(content);
        file.snapshot = std::move(snapshot);
        return file;
    }

    KelvoHostProtocol protocol = KelvoHostProtocol::kelvo;
    std::map<std::string, File> files;
    std::optional<std::string> failNextCall; // the text of a failure of the next host call
    bool failDownloadAfterWriting = false; // downloads write the destination, then fail
    int begins = 0;
    int stats = 0;
    int downloads = 0;

    KelvoHostProtocol connectionProtocol() const override { return protocol; }

    // The next host call waits until release(); a cancelled wait fails as cancelled.
    void holdNextCall() { holding_ = true; }
    bool isHolding() const { return gate_ != nullptr; }
    void release()
    {
        holding_ = false;
        // Set before the cancel below, because cancelling the timer and cancelling the coroutine
        // both end the wait, and passGate() tells them apart by this flag alone.
        released_ = true;
        if (gate_)
            gate_->cancel();
    }

    asio::awaitable<KelvoDownloadDescriptor> beginRemoteFileDownload(std::string path) override
    {
        ++begins;
        // The lookup comes after the gate, so a test can still change files while the call is
        // held, and a cancelled wait leaves failNextCall unused for the next call.
        co_await passGate();
        const File& file = fileAt(path);
        co_return KelvoDownloadDescriptor{remoteFile(path, file), file.snapshot, file.sha256, 1'048'576};
    }

    asio::awaitable<KelvoRemoteFile> statRemoteFile(std::string path) override
    {
        ++stats;
        co_await passGate();
        co_return remoteFile(path, fileAt(path));
    }

    asio::awaitable<void> downloadRemoteFile(KelvoDownloadDescriptor descriptor, std::filesystem::path destination,
        bool overwrite, KelvoDownloadProgress progress) override
    {
        co_await download(descriptor.file.path, destination, overwrite, progress);
    }

    asio::awaitable<void> downloadRemoteFile(KelvoRemoteFile file, std::filesystem::path destination, bool overwrite,
        KelvoDownloadProgress progress) override
    {
        co_await download(file.path, destination, overwrite, progress);
    }

private:
    static KelvoRemoteFile remoteFile(const std::string& path, const File& file)
    {
        KelvoRemoteFile remote;
        remote.path = path;
        remote.kind = KelvoRemoteFileKind::regular;
        // A reported size can differ from the content: a 20-byte file may claim 5'242'881 bytes,
        // which exercises a size limit without building a large file.
        remote.size = file.reportedSize.value_or(file.content.size());
        remote.modifiedAt = KelvoTimePoint(std::chrono::duration<double>(file.modifiedAt));
        return remote;
    }

    const File& fileAt(const std::string& path)
    {
        if (failNextCall) {
            // Copied out first, since the reset destroys the stored string. The reset also limits
            // the failure to one call, so a retry succeeds.
            const std::string text = *failNextCall;
            failNextCall.reset();
            throw std::runtime_error(text);
        }
        const auto found = files.find(path);
        if (found == files.end())
            throw std::runtime_error("远程文件不存在");
        return found->second;
    }

    asio::awaitable<void> download(const std::string& path, const std::filesystem::path& destination, bool overwrite,
        const KelvoDownloadProgress& progress)
    {
        ++downloads;
        co_await passGate();
        const File& file = fileAt(path);
        if (!overwrite && std::filesystem::exists(destination))
            throw std::system_error(std::make_error_code(std::errc::file_exists));
        std::filesystem::create_directories(destination.parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the injected failure is thrown or progress is reported.
        std::ofstream(destination, std::ios::binary | std::ios::trunc) << file.content;
        if (failDownloadAfterWriting)
            throw std::runtime_error("连接已断开");
        progress(file.content.size(), file.content.size());
    }

    asio::awaitable<void> passGate()
    {
        if (!holding_)
            co_return;
        // Disarmed on entry, so that a second call arriving during the wait goes straight through.
        // gate_ can point to one timer at a time.
        holding_ = false;
        released_ = false;
        const auto executor = co_await asio::this_coro::executor;
        // This expiry is not reached in practice; the wait ends through release() or through
        // cancellation of the coroutine.
        asio::steady_timer timer(executor, asio::steady_timer::time_point::max());
        gate_ = &timer;
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // The timer lives in this coroutine's frame, so the pointer must be cleared before the
        // frame goes, or a later release() would cancel a destroyed timer.
        gate_ = nullptr;
        if (!released_)
            throw std::system_error(asio::error::operation_aborted); // as Asio's own operations fail
    }

    bool holding_ = false;
    bool released_ = false;
    asio::steady_timer* gate_ = nullptr;
};

} // namespace kelvo::test
