// Kept apart from every Qt header: Qt's "emit" keyword would rewrite the signal's member call.
#include "UITestEnvironment.h"

namespace kelvo::test {

void cancelTask(asio::cancellation_signal& signal)
{
    signal.emit(asio::cancellation_type::terminal);
}

} // namespace kelvo::test
