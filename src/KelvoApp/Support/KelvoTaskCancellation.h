#pragma once

#include <asio/cancellation_signal.hpp>

namespace kelvo {

// Ends the task bound to the signal. Kept out of line, away from Qt's "emit" keyword.
void cancelKelvoTask(asio::cancellation_signal& signal);

} // namespace kelvo
