/*
 * Remembers one outstanding history request and judges the page that arrives for it. A start
 * replaces whatever was waiting, and an answer or an end clears it.
 */
#include <KelvoCore/Attachment/KelvoTerminalHistoryRequestInFlight.h>

#include <KelvoProtocol/KelvoTerminalStateV2Checks.h>

#include <utility>

namespace kelvo {

namespace {

bool fits(const terminal::v2::HistoryPage& page, const terminal::v2::HistoryPageRequest& request)
{
    if (page.reset_required()) {
        return true;
    }
    if (page.epoch() != request.epoch()) {
        return false;
    }
    if (page.included_rows().empty()) {
        return true;
    }
    return static_cast<std::uint32_t>(page.included_rows_size()) <= request.maximum_rows()
        && KelvoTerminalStateV2Checks::compare(page.included_end(), request.before()) < 0;
}

} // namespace

std::uint64_t KelvoTerminalHistoryRequestInFlight::start(terminal::v2::HistoryPageRequest request)
{
    request_ = std::move(request);
    // The count is not reset when a wait ends, so a late timeout for request 1 cannot end request
    // 2.
    return ++number_;
}

bool KelvoTerminalHistoryRequestInFlight::end(std::uint64_t number)
{
    return number == number_ && end();
}

bool KelvoTerminalHistoryRequestInFlight::end()
{
    return std::exchange(request_, std::nullopt).has_value();
}

KelvoTerminalHistoryRequestInFlight::Answer KelvoTerminalHistoryRequestInFlight::answer(
    const terminal::v2::HistoryPage& page)
{
    if (!request_) {
        return Answer::unasked;
    }
    const bool answered = fits(page, *request_);
    // Cleared for a misfit too, so a wrong page also frees the way for the next request.
    request_.reset();
    return answered ? Answer::fits : Answer::misfits;
}

} // namespace kelvo
