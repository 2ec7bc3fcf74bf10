#pragma once

#include <cstdint>
#include <optional>

#include "terminal_state_v2.pb.h"

namespace kelvo {

// The one history request an attachment may have in flight, and what ends its wait: a page
// that answers it, a page that does not fit it, or its time running out. A plain value.
class KelvoTerminalHistoryRequestInFlight {
public:
    enum class Answer { fits,
        misfits,
        unasked };

    bool waiting() const noexcept { return request_.has_value(); }
    // Marks the request in flight; the number names it when its time runs out.
    std::uint64_t start(terminal::v2::HistoryPageRequest request);
    // Ends the wait for request `number` if it is still the one in flight; true if it was.
    bool end(std::uint64_t number);
    // Ends any wait; true if there was one.
    bool end();
    // What a complete page is to the request in flight, whose wait it ends. A page fits as a
    // reset, or with the asked epoch and no more rows than asked, all before the asked anchor.
    // With nothing in flight (a repeat, a late answer, a page never asked for) it is unasked.
    Answer answer(const terminal::v2::HistoryPage& page);

private:
    std::optional<terminal::v2::HistoryPageRequest> request_;
    std::uint64_t number_ = 0;
};

} // namespace kelvo
