// Remote file operations. They look at nothing but the kind of each response: sizes, offsets,
// digests and transfer IDs pass through unchecked, for the transfers above to judge.
#include <KelvoCore/Client/KelvoClient.h>

#include <KelvoProtocol/KelvoProtocolError.h>

namespace kelvo {
namespace {

// The values are filled in by position, so their order has to follow the fields of
// KelvoUploadStatus; swapping two of the same type would still compile.
KelvoUploadStatus uploadStatusOf(const v1::UploadStatusResponse& status)
{
    return KelvoUploadStatus{status.transfer_id(), status.path(), status.size(), status.committed_offset(),
        status.state()};
}

KelvoGitRepositoryStatus gitStatusOf(const v1::GitStatusResponse& response)
{
    // The last pair of braces leaves the file list empty for the loop below to fill.
    KelvoGitRepositoryStatus status{response.repository_root(), response.branch(), response.detached(),
        response.ahead(), response.behind(), {}};
    status.files.reserve(static_cast<std::size_t>(response.files_size()));
    for (const auto& file : response.files()) {
        // Also by position: the index status comes before the worktree status, and the original
        // path goes last.
        status.files.push_back({file.path(), file.index_status(), file.worktree_status(), file.original_path()});
    }
    return status;
}

// Takes the pending request by value, so this coroutine's frame owns it while the public method
// stays a plain function that builds the command and returns. The other converters below work the
// same way.
asio::awaitable<KelvoFileCapabilities> capabilitiesOf(asio::awaitable<v1::Response> request)
{
    const v1::Response response = co_await std::move(request);
    // A protobuf getter for a result that is not set returns a default message rather than
    // failing. Reading it unchecked relies on request having thrown already for a response of the
    // wrong kind.
    const auto& capabilities = response.file_capabilities();
    co_return KelvoFileCapabilities{capabilities.version(), capabilities.max_chunk_size(),
        capabilities.resumable_uploads(), capabilities.atomic_upload_commit(),
        capabilities.chunk_sha256(), capabilities.file_watch_events()};
}

asio::awaitable<KelvoFileListPage> listPageOf(asio::awaitable<v1::Response> request)
{
    const v1::Response response = co_await std::move(request);
    const auto& list = response.file_list();
    KelvoFileListPage page;
    page.files.reserve(static_cast<std::size_t>(list.entries_size()));
    // An exception from remoteFile for one entry fails the whole page; no shortened list is
    // returned.
    for (const auto& entry : list.entries())
        page.files.push_back(KelvoClient::remoteFile(entry));
    // To read on, the caller passes this back to listFiles as the cursor, and stops when it is
    // empty. A page without files but with a cursor is therefore not the end.
    page.nextCursor = list.next_cursor();
    co_return page;
}

asio::awaitable<KelvoRemoteFile> statOf(asio::awaitable<v1::Response> request)
{
    const v1::Response response = co_await std::move(request);
    constexpr const char* wrongType = "wrong response type for file stat request";
    const auto& stat = response.file_stat();
    // request vouches for the kind of result, not for the record nested in it. Without this check
    // a missing record would be converted as a default one with an empty path.
    if (!stat.has_metadata())
        throw KelvoProtocolError::unexpectedMessage(wrongType);
    co_return KelvoClient::remoteFile(stat.metadata());
}

asio::awaitable<KelvoDownloadDescriptor> downloadOf(asio::awaitable<v1::Response> request)
{
    const v1::Response response = co_await std::move(request);
    constexpr const char* wrongType = "wrong response type for begin download request";
    const auto& download = response.begin_download();
    // The same check as in statOf: a descriptor is not built around metadata the host left out.
    if (!download.has_metadata())
        throw KelvoProtocolError::unexpectedMessage(wrongType);
    co_return KelvoDownloadDescriptor{KelvoClient::remoteFile(download.metadata()), download.snapshot(),
        download.sha256(), download.max_chunk_size()};
}

asio::awaitable<KelvoFileChunk> chunkOf(asio::awaitable<v1::Response> request)
{
    const v1::Response response = co_await std::move(request);
    const auto& chunk = response.file_chunk();
    // The end of the file is told by the eof flag as received, not worked out from the length of
    // the data.
    co_return KelvoFileChunk{chunk.offset(), chunk.data(), chunk.sha256(), chunk.eof()};
}

asio::awaitable<KelvoGitRepositoryStatus> gitOf(asio::awaitable<v1::Response> request)
{
    const v1::Response response = co_await std::move(request);
    co_return gitStatusOf(
        response.git_status());
}

} // namespace

// Shared by the upload operations, aborting included, since each is answered with a status and not
// with a bare acknowledgement.
asio::awaitable<KelvoUploadStatus> KelvoClient::uploadStatus(v1::Request command)
{
    const v1::Response response = co_await request(std::move(command));
    co_return uploadStatusOf(
        response.upload_status());
}

// There is no value to return, so success is simply the absence of an exception from request.
asio::awaitable<void> KelvoClient::expectFileAcknowledgement(v1::Request command)
{
    // The envelope has already required an ack result for every file operation.
    co_await request(std::move(command));
}

asio::awaitable<KelvoFileCapabilities> KelvoClient::fileCapabilities()
{
    v1::Request command;
    // Called for its effect: it selects the command case, though there are no fields to fill.
    // Without it the request would carry no command.
    command.mutable_file_capabilities();
    // Nothing is sent until the returned awaitable is awaited. onStrand takes its reference to the
    // client only then, so the caller must keep the client alive up to that point; this holds for
    // the other operations here too.
    return capabilitiesOf(request(std::move(command)));
}

asio::awaitable<KelvoFileListPage> KelvoClient::listFiles(std::string path, std::string cursor, std::uint32_t limit)
{
    v1::Request command;
    auto* list = command.mutable_file_list();
    list->set_path(std::move(path));
    list->set_cursor(std::move(cursor));
    list->set_limit(limit);
    return listPageOf(request(std::move(command)));
}

asio::awaitable<KelvoRemoteFile> KelvoClient::statFile(std::string path, bool followSymbolicLinks)
{
    v1::Request command;
    command.mutable_file_stat()->set_path(std::move(path));
    // The second mutable_file_stat returns the message the first one created, so the path set
    // above is kept.
    command.mutable_file_stat()->set_follow_symlinks(followSymbolicLinks);
    return statOf(request(std::move(command)));
}

asio::awaitable<KelvoUploadStatus> KelvoClient::beginUpload(std::string transferID, std::string remotePath,
    std::uint64_t size, std::string sha256, bool overwrite,
    std::uint32_t mode)
{
    v1::Request command;
    auto* begin = command.mutable_begin_upload();
    // The caller picks the transfer ID, and the later chunk, query, commit and abort calls name
    // the upload by nothing else.
    begin->set_transfer_id(std::move(transferID));
    begin->set_path(std::move(remotePath));
    begin->set_size(size);
    begin->set_sha256(std::move(sha256));
    begin->set_overwrite(overwrite);
    begin->set_mode(mode);
    return uploadStatus(std::move(command));
}

// Runs without the answer timeout, because unaryHere exempts this command. A caller that wants a
// limit on a stalled chunk has to set its own.
asio::awaitable<KelvoUploadStatus> KelvoClient::writeFileChunk(std::string transferID, std::uint64_t offset,
    std::string data, std::string sha256)
{
    v1::Request command;
    auto* write = command.mutable_write_file_chunk();
    write->set_transfer_id(std::move(transferID));
    write->set_offset(offset);
    write->set_data(std::move(data));
    write->set_sha256(std::move(sha256));
    return uploadStatus(std::move(command));
}

asio::awaitable<KelvoUploadStatus> KelvoClient::queryUpload(std::string transferID)
{
    v1::Request command;
    command.mutable_query_upload()->set_transfer_id(std::move(transferID));
    return uploadStatus(std::move(command));
}

asio::awaitable<KelvoUploadStatus> KelvoClient::commitUpload(std::string transferID)
{
    v1::Request command;
    command.mutable_commit_upload()->set_transfer_id(std::move(transferID));
    return uploadStatus(std::move(command));
}

asio::awaitable<KelvoUploadStatus> KelvoClient::abortUpload(std::string transferID)
{
    v1::Request command;
    command.mutable_abort_upload()->set_transfer_id(std::move(transferID));
    return uploadStatus(std::move(command));
}

asio::awaitable<KelvoDownloadDescriptor> KelvoClient::beginDownload(std::string path, bool includeSHA256)
{
    v1::Request command;
    command.mutable_begin_download()->set_path(std::move(path));
    // This only asks for a digest: downloadOf hands on the field as it came, which is empty if the
    // host sent none.
    command.mutable_begin_download()->set_want_sha256(includeSHA256);
    return downloadOf(request(std::move(command)));
}

// Exempt from the answer timeout like writeFileChunk. beginDownload reports a snapshot and a
// maximum chunk size, but the arguments here are not compared with either.
asio::awaitable<KelvoFileChunk> KelvoClient::readFileChunk(std::string path, std::string snapshot,
    std::uint64_t offset, std::uint32_t length)
{
    v1::Request command;
    auto* read = command.mutable_read_file_chunk();
    read->set_path(std::move(path));
    read->set_snapshot(std::move(snapshot));
    read->set_offset(offset);
    read->set_length(length);
    return chunkOf(request(std::move(command)));
}

asio::awaitable<void> KelvoClient::createDirectory(std::string path)
{
    v1::Request command;
    command.mutable_make_directory()->set_path(std::move(path));
    return expectFileAcknowledgement(std::move(command));
}

asio::awaitable<void> KelvoClient::removeFile(std::string path)
{
    v1::Request command;
    command.mutable_remove_file()->set_path(std::move(path));
    return expectFileAcknowledgement(std::move(command));
}

asio::awaitable<void> KelvoClient::renameFile(std::string source, std::string destination, bool overwrite)
{
    v1::Request command;
    auto* rename = command.mutable_rename_file();
    rename->set_source(std::move(source));
    rename->set_destination(std::move(destination));
    // Sent on for the host to act on; no look at the destination is taken here first.
    rename->set_overwrite(overwrite);
    return expectFileAcknowledgement(std::move(command));
}

asio::awaitable<KelvoGitRepositoryStatus> KelvoClient::gitStatus(std::string path)
{
    v1::Request command;
    command.mutable_git_status()->set_path(std::move(path));
    return gitOf(request(std::move(command)));
}

// A coroutine itself, unlike the operations above, because it has to wait for the stream before it
// can wrap it. The paths are taken by value so that they live in its frame until it runs.
asio::awaitable<std::unique_ptr<KelvoFileWatch>> KelvoClient::watchFiles(std::vector<std::string> paths)
{
    v1::Request command;
    auto* watch = command.mutable_watch_files();
    for (auto& path : paths)
        watch->add_paths(std::move(path));
    // streaming returns once the request is sent, with no response read. A refusal by the host
    // therefore does not surface here but only when the responses are read.
    std::unique_ptr<KelvoResponseStream> responses = co_await streaming(std::move(command));
    co_return std::make_unique<KelvoFileWatch>(std::move(responses));
}

} // namespace kelvo
