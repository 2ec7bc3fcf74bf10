/*
 * Answers a test server's file and Git requests over one served folder. A request enters through
 * answers(), which picks the method for its command; a path it names goes through inside() first,
 * and a refusal goes into the response as an error. Uploads, downloads and listings span several
 * requests, so their state waits in tables between calls: upload bytes by transfer ID until commit
 * or abort, file contents by snapshot token, folder listings by number. No lock guards these
 * tables here, so calls must come one at a time.
 */
#include "KelvoTestHostFiles.h"

#include "KelvoTestHostProcess.h"

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace kelvo::test {
namespace fs = std::filesystem;
namespace {

std::string sha256(const std::string& bytes)
{
    // The digest is 32 raw bytes, not hexadecimal text, so the checksums a client sends must be
    // raw as well to compare equal.
    std::string digest(32, '\0');
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
        nullptr);
    return digest;
}

void fail(v1::Response& response, const std::string& code, const std::string& message)
{
    response.mutable_error()->set_code(code);
    response.mutable_error()->set_message(message);
}

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// With `follow` a symbolic link is described by its target, without it as the link itself. On
// false the metadata is left untouched.
bool metadataOf(const fs::path& path, bool follow, v1::FileMetadata& metadata)
{
    struct stat info { };
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return false;
    metadata.set_path(path.string());
    metadata.set_name(path.filename().string());
    if (S_ISREG(info.st_mode)) {
        metadata.set_kind(v1::FILE_KIND_REGULAR);
    } else if (S_ISDIR(info.st_mode)) {
        metadata.set_kind(v1::FILE_KIND_DIRECTORY);
    } else if (S_ISLNK(info.st_mode)) {
        metadata.set_kind(v1::FILE_KIND_SYMLINK);
    } else {
        metadata.set_kind(v1::FILE_KIND_OTHER);
    }
    metadata.set_size(static_cast<std::uint64_t>(info.st_size));
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
    // 0100644 becomes 0644.
    metadata.set_mode(info.st_mode & 07777);
    // The cast comes before the multiplication so that the product is computed in 64 bits; 2 s and
    // 5 ns give 2000000005.
    metadata.set_modified_unix_ns(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
    return true;
}

} // namespace

// The root is resolved once because served() compares paths by their text: an absolute path must
// be spelled with the resolved root to match. The weak form also accepts a root that does not
// exist yet.
KelvoTestHostFiles::KelvoTestHostFiles(fs::path root)
    : root_(fs::weakly_canonical(root))
{
    // The process ID separates concurrent test processes, the object's address separates hosts
    // alive in the same process.
    scratch_ = fs::temp_directory_path() / ("kelvo-test-host-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(scratch_);
}

KelvoTestHostFiles::~KelvoTestHostFiles()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the process.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

fs::path KelvoTestHostFiles::scratchFolder() const { return scratch_; }

// A relative path, "." among them, starts at the served folder: it is the host's starting directory.
std::optional<fs::path> KelvoTestHostFiles::served(const std::string& path) const
{
    // Joined to the root, an empty path would name the root itself; it is refused here instead.
    if (path.empty())
        return std::nullopt;
    // Purely textual, so it also works for a path that does not exist yet, such as an upload's
    // destination. With the root /srv/t, "a/../b" becomes /srv/t/b and "../x" becomes /srv/x.
    const fs::path normal = (fs::path(path).is_absolute() ? fs::path(path) : root_ / path).lexically_normal();
    const auto relative = normal.lexically_relative(root_);
    // Whole components are compared, not a text prefix: for the root /srv/t, /srv/t2 yields
    // "../t2" and is refused, while a file named "..x" inside the root passes.
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return normal;
}

bool KelvoTestHostFiles::serves(const std::string& path) const { return served(path).has_value(); }

// On false the error is already in the response and `resolved` is unchanged, so callers just
// return.
bool KelvoTestHostFiles::inside(const std::string& path, fs::path& resolved, v1::Response& response) const
{
    const auto found = served(path);
    if (!found) {
        fail(response, "forbidden", "path outside the served folder");
        return false;
    }
    resolved = *found;
    return true;
}

// True means the response is filled in, be it with a result or an error. False means the command
// is not handled here and the response was not touched.
bool KelvoTestHostFiles::answers(const v1::Request& request, v1::Response& response)
{
    fs::path path;
    std::error_code error;
    switch (request.command_case()) {
    case v1::Request::kFileCapabilities: {
        auto* capabilities = response.mutable_file_capabilities();
        capabilities->set_version(1);
        capabilities->set_max_chunk_size(maximumChunkSize);
        capabilities->set_resumable_uploads(true);
        capabilities->set_atomic_upload_commit(true);
        capabilities->set_chunk_sha256(true);
        capabilities->set_file_watch_events(true);
        return true;
    }
    case v1::Request::kFileList: list(request.file_list(), response); return true;
    case v1::Request::kFileStat: stat(request.file_stat(), response); return true;
    case v1::Request::kBeginUpload: beginUpload(request.begin_upload(), response); return true;
    case v1::Request::kWriteFileChunk: writeChunk(request.write_file_chunk(), response); return true;
    case v1::Request::kQueryUpload: {
        const auto found = uploads_.find(request.query_upload().transfer_id());
        if (found == uploads_.end()) {
            fail(response, "not_found", "no such transfer");
        } else {
            status(found->first, found->second, response);
        }
        return true;
    }
    case v1::Request::kCommitUpload: finishUpload(request.commit_upload().transfer_id(), true, response); return true;
    case v1::Request::kAbortUpload: finishUpload(request.abort_upload().transfer_id(), false, response); return true;
    case v1::Request::kBeginDownload: beginDownload(request.begin_download(), response); return true;
    case v1::Request::kReadFileChunk: readChunk(request.read_file_chunk(), response); return true;
    case v1::Request::kMakeDirectory:
        if (!inside(request.make_directory().path(), path, response))
            return true;
        // False comes back both for a directory that is already there, with no error set, and for
        // a real failure, hence the two messages. One level is created, so the parent must exist.
        if (!fs::create_directory(path, error)) {
            fail(response, "exists", error ? error.message() : "the directory exists");
        } else {
            response.mutable_ack();
        }
        return true;
    case v1::Request::kRemoveFile:
        if (!inside(request.remove_file().path(), path, response))
            return true;
        // Not recursive: a folder that still has entries fails with an error. A missing path
        // returns false with no error set, which gives the fallback message.
        if (!fs::remove(path, error)) {
            fail(response, "not_found", error ? error.message() : "no such file");
        } else {
            response.mutable_ack()->set_message("removed");
        }
        return true;
    case v1::Request::kRenameFile: {
        fs::path destination;
        if (!inside(request.rename_file().source(), path, response) || !inside(request.rename_file().destination(), destination, response)) {
            return true;
        }
        // The check has to come first, because the rename below replaces an existing file without
        // asking.
        if (!request.rename_file().overwrite() && fs::exists(destination)) {
            fail(response, "exists", "the destination exists");
            return true;
        }
        fs::rename(path, destination, error);
        if (error) {
            fail(response, "io", error.message());
        } else {
            response.mutable_ack();
        }
        return true;
    }
    case v1::Request::kGitStatus: gitStatus(request.git_status(), response); return true;
    default: return false;
    }
}

void KelvoTestHostFiles::list(const v1::FileListRequest& request, v1::Response& response)
{
    fs::path folder;
    if (!inside(request.path(), folder, response))
        return;
    // The cursor is opaque to the client: here the number of a listing read whole at its first
    // page, a slash, and the index of its next entry, so that each further page costs only
    // itself. Listings left unfinished are forgotten, oldest first.
    std::uint64_t listing = 0;
    std::size_t start = 0;
    if (request.cursor().empty()) {
        std::error_code error;
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(folder, error))
            entries.push_back(entry.path());
        if (error)
            return fail(response, "not_found", error.message());
        // Directory iteration has no defined order; sorting fixes it, so that an index in a cursor
        // keeps its meaning from page to page.
        std::sort(entries.begin(), entries.end());
        listing = nextListing_++;
        listings_[listing] = std::move(entries);
        if (listings_.size() > maximumListings)
            listings_.erase(listings_.begin());
    } else {
        const std::string& cursor = request.cursor();
        const char* end = cursor.data() + cursor.size();
        const auto [slash, failed] = std::from_chars(cursor.data(), end, listing);
        // The end is tested before the slash is read. The listing must still be held, or the
        // lookup with [] below would quietly create an empty one.
        if (failed != std::errc() || slash == end || *slash != '/' || !listings_.count(listing)
            || std::from_chars(slash + 1, end, start).ec != std::errc())
            return fail(response, "invalid_cursor", "no such listing");
    }
    const std::vector<fs::path>& entries = listings_[listing];
    // A limit of 0 means 200. A folder of 450 entries then gives pages starting at 0, 200 and 400;
    // the last holds 50 and carries no cursor.
    const std::size_t limit = request.limit() == 0 ? 200 : request.limit();
    auto* page = response.mutable_file_list();
    std::size_t index = start;
    for (; index < entries.size() && index - start < limit; ++index) {
        // The names were fixed at the first page, but metadata is read now, page by page. Links
        // are described as links.
        metadataOf(entries[index], false, *page->add_entries());
    }
    // The last page drops the listing, so asking again with its cursor gets invalid_cursor.
    // `entries` refers into the dropped listing and must not be used after this.
    if (index < entries.size())
        page->set_next_cursor(std::to_string(listing) + "/" + std::to_string(index));
    else
        listings_.erase(listing);
}

void KelvoTestHostFiles::stat(const v1::FileStatRequest& request, v1::Response& response)
{
    fs::path path;
    if (!inside(request.path(), path, response))
        return;
    // Filled aside, so that the response gets metadata only once the lookup has succeeded.
    v1::FileMetadata metadata;
    if (!metadataOf(path, request.follow_symlinks(), metadata))
        return fail(response, "not_found", "no such file");
    *response.mutable_file_stat()->mutable_metadata() = metadata;
}

void KelvoTestHostFiles::status(const std::string& transferID, const Upload& upload, v1::Response& response) const
{
    auto* status = response.mutable_upload_status();
    status->set_transfer_id(transferID);
    status->set_path(upload.path);
    status->set_size(upload.size);
    // The bytes held so far, which is also the offset the next chunk must carry; a client resumes
    // an upload from here.
    status->set_committed_offset(upload.data.size());
    status->set_state(upload.state);
}

// Nothing is written to disk until the commit. Beginning again with a transfer ID in use replaces
// that upload and starts over at offset 0.
void KelvoTestHostFiles::beginUpload(const v1::BeginUploadRequest& request, v1::Response& response)
{
    fs::path path;
    if (!inside(request.path(), path, response))
        return;
    if (!request.overwrite() && fs::exists(path))
        return fail(response, "exists", "the destination exists");
    Upload upload{request.path(), request.size(), request.sha256(), request.overwrite(), request.mode(), {}, "open"};
    // Reported before the move below, which leaves `upload` without its contents.
    status(request.transfer_id(), upload, response);
    uploads_[request.transfer_id()] = std::move(upload);
}

void KelvoTestHostFiles::writeChunk(const v1::WriteFileChunkRequest& request, v1::Response& response)
{
    const auto found = uploads_.find(request.transfer_id());
    if (found == uploads_.end())
        return fail(response, "not_found", "no such transfer");
    Upload& upload = found->second;
    // Chunks are accepted strictly in sequence: with 100 bytes held, only offset 100 passes. A
    // chunk repeated after a lost answer is refused rather than appended twice, and the client can
    // query the offset to go on.
    if (request.offset() != upload.data.size())
        return fail(response, "offset_mismatch", "chunk offset is not the committed offset");
    // Checked before appending, so a damaged chunk leaves the upload as it was and can be sent
    // again.
    if (sha256(request.data()) != request.sha256())
        return fail(response, "checksum_mismatch", "chunk SHA-256 differs");
    upload.data += request.data();
    status(found->first, upload, response);
}

// The transfer is forgotten only once it is aborted or completed; after a returned error it stays
// in the table and can still be queried or aborted. The status is written before the erase, since
// `upload` refers into the table.
void KelvoTestHostFiles::finishUpload(const std::string& transferID, bool commit, v1::Response& response)
{
    const auto found = uploads_.find(transferID);
    if (found == uploads_.end())
        return fail(response, "not_found", "no such transfer");
    Upload& upload = found->second;
    if (!commit) {
        upload.state = "aborted";
        status(transferID, upload, response);
        uploads_.erase(found);
        return;
    }
    if (upload.data.size() != upload.size || sha256(upload.data) != upload.sha256) {
        return fail(response, "checksum_mismatch", "the upload does not match its size and SHA-256");
    }
    // The upload keeps the path as the client wrote it, perhaps relative, so it is resolved again.
    // beginUpload() has already accepted the same path.
    const fs::path destination = served(upload.path).value_or(fs::path(upload.path));
    // In the destination's own folder, so that the rename stays on one file system and swaps the
    // finished file in as one step: a/b.txt is first written as a/.b.txt.kelvo-part.
    const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".kelvo-part");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is set and it is renamed.
    std::ofstream(temporary, std::ios::binary) << upload.data;
    // Mode 0 leaves the permissions the file was created with.
    if (upload.mode != 0)
        fs::permissions(temporary, static_cast<fs::perms>(upload.mode & 07777));
    std::error_code error;
    fs::rename(temporary, destination, error);
    if (error)
        return fail(response, "io", error.message());
    upload.state = "completed";
    status(transferID, upload, response);
    uploads_.erase(found);
}

void KelvoTestHostFiles::beginDownload(const v1::BeginDownloadRequest& request, v1::Response& response)
{
    fs::path path;
    if (!inside(request.path(), path, response))
        return;
    v1::FileMetadata metadata;
    // Links are followed because reading the content follows them too; size and bytes then
    // describe the same file.
    if (!metadataOf(path, true, metadata))
        return fail(response, "not_found", "no such file");
    const std::string content = readWhole(path);
    const std::string digest = sha256(content);
    // 32 bytes naming the content: a file unchanged since an earlier download keeps its token.
    const std::string snapshot = sha256("snapshot\n" + digest);
    auto* begin = response.mutable_begin_download();
    *begin->mutable_metadata() = metadata;
    begin->set_snapshot(snapshot);
    if (request.want_sha256())
        begin->set_sha256(digest);
    begin->set_max_chunk_size(maximumChunkSize);
    // Chunks are served from this copy, so later changes to the file do not reach a download
    // already begun.
    snapshots_[snapshot] = content;
}

void KelvoTestHostFiles::readChunk(const v1::ReadFileChunkRequest& request, v1::Response& response)
{
    const auto found = snapshots_.find(request.snapshot());
    if (found == snapshots_.end())
        return fail(response, "not_found", "no such snapshot");
    const std::string& content = found->second;
    // Clamping the offset keeps the subtraction below from wrapping around. Of 10 bytes, offset 8
    // with length 5 gives 2 bytes and the end mark; offset 20 gives an empty chunk at offset 10,
    // also marked as the end.
    const std::size_t offset = std::min<std::uint64_t>(request.offset(), content.size());
    const std::size_t length = std::min<std::size_t>({request.length(), maximumChunkSize, content.size() - offset});
    auto* chunk = response.mutable_file_chunk();
    chunk->set_offset(offset);
    chunk->set_data(content.substr(offset, length));
    // Covers this chunk alone, not the whole file.
    chunk->set_sha256(sha256(chunk->data()));
    chunk->set_eof(offset + length == content.size());
}

// Git's own porcelain v2 output of the repository that holds the path.
void KelvoTestHostFiles::gitStatus(const v1::GitStatusRequest& request, v1::Response& response)
{
    fs::path path;
    if (!inside(request.path(), path, response))
        return;
    const auto top = runProgram({"git", "-C", path.string(), "rev-parse", "--show-toplevel"});
    if (top.status != 0)
        return fail(response, "not_found", "no Git repository holds this path");
    // With -z records end in a NUL and paths are not quoted, so spaces and newlines in names
    // survive. Untracked files are listed one by one instead of as their folder.
    const auto status = runProgram({"git", "-C", path.string(), "status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"});
    if (status.status != 0)
        return fail(response, "git_failed", "git status failed");
    auto* git = response.mutable_git_status();
    // Cuts the newline Git prints after the path.
    git->set_repository_root(top.output.substr(0, top.output.find('\n')));
    std::vector<std::string> records;
    std::stringstream in(status.output);
    for (std::string record; std::getline(in, record, '\0');)
        records.push_back(record);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& record = records[i];
        std::istringstream fields(record);
        std::string kind;
        fields >> kind;
        if (kind == "#") {
            std::string key, value;
            fields >> key >> value;
            if (key == "branch.head") {
                // A detached head has no branch name, so the branch is left unset.
                git->set_detached(value == "(detached)");
                if (value != "(detached)")
                    git->set_branch(value);
            } else if (key == "branch.ab") {
                std::string behind;
                fields >> behind;
                // The line reads "# branch.ab +2 -1"; dropping the sign gives 2 ahead and 1
                // behind. Git prints it only when the branch has an upstream, otherwise both
                // counts stay unset.
                git->set_ahead(static_cast<std::uint32_t>(std::stoul(value.substr(1))));
                git->set_behind(static_cast<std::uint32_t>(std::stoul(behind.substr(1))));
            }
        } else if (kind == "?") {
            auto* file = git->add_files();
            // Taken from the record after "? ", not from the field stream, which would stop at a
            // space in the name.
            file->set_path(record.substr(2));
            file->set_index_status("?");
            file->set_worktree_status("?");
        } else if (kind == "1" || kind == "2" || kind == "u") {
            std::string xy;
            fields >> xy;
            // Fields before the path: 8 for ordinary, 9 for renamed or copied, 10 for unmerged entries.
            const int before = kind == "1" ? 8 : kind == "2" ? 9
                                                             : 10;
            // Steps past one space per field, so the rest is the path even if it has spaces: after
            // the 8 fields of "1 .M N... 100644 100644 100644 h1 h2 a b.txt", "a b.txt" remains.
            std::size_t at = 0;
            for (int field = 0; field < before; ++field)
                at = record.find(' ', at) + 1;
            auto* file = git->add_files();
            file->set_path(record.substr(at));
            // The first letter is the index, the second the working tree; ".M" means changed in
            // the working tree only.
            file->set_index_status(xy.substr(0, 1));
            file->set_worktree_status(xy.substr(1, 1));
            // With -z the old path of a rename or copy is a record of its own. Advancing `i`
            // consumes it, so the loop does not read it as another entry.
            if (kind == "2" && i + 1 < records.size())
                file->set_original_path(records[++i]);
        }
    }
}

} // namespace kelvo::test
