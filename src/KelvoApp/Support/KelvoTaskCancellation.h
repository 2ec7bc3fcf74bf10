#pragma once

#include <asio/cancellation_signal.hpp>

namespace kelvo {

// Cancels the task bound to the signal. Defined apart from every Qt header: Qt's "emit"
// keyword would rewrite the signal's member call.
void cancelTask(asio::cancellation_signal& signal);

} // namespace kelvo
