/*
 * Turns a stream of server responses into batches of file changes. Each next() awaits one response
 * and either converts it, ends quietly or throws. The ended_ flag is shared by next() and
 * cancel(); once set, it makes further calls return nothing without touching the stream.
 */
#include <KelvoCore/Client/KelvoFileWatch.h>

#include <KelvoProtocol/KelvoProtocolError.h>

namespace kelvo {
namespace {

KelvoRemoteFileChanges changes(const v1::FileChangesResponse& response)
{
    KelvoRemoteFileChanges batch;
    batch.requiresRescan = response.rescan_required();
    batch.changes.reserve(static_cast<std::size_t>(response.changes_size()));
    for (const auto& change : response.changes())
        batch.changes.push_back({change.path(), change.kind()});
    return batch;
}

} // namespace

KelvoFileWatch::KelvoFileWatch(std::unique_ptr<KelvoResponseStream> responses)
    : responses_(std::move(responses))
{
}

void KelvoFileWatch::cancel()
{
    ended_ = true;
    responses_->cancel();
}

asio::awaitable<std::optional<KelvoRemoteFileChanges>> KelvoFileWatch::next()
{
    if (ended_)
        co_return std::nullopt;
    std::optional<v1::Response> response;
    try {
        response = co_await responses_->next();
    } catch (...) {
        // Set before rethrowing, so the error is delivered once and a later call doesn't read from
        // a failed stream.
        ended_ = true;
        throw;
    }
    if (!response) {
        ended_ = true;
        co_return std::nullopt;
    }
    if (response->result_case() == v1::Response::kFileChanges)
        co_return changes(response->file_changes());
    // Marks the watch as ended before either throw below; the response is a local copy and stays
    // readable.
    cancel();
    if (response->result_case() == v1::Response::kError) {
        throw KelvoProtocolError::server(response->error().code(), response->error().message());
    }
    throw KelvoProtocolError::unexpectedMessage("wrong response type for file watch request");
}

} // namespace kelvo
