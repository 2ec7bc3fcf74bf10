#include <KelvoApp/Support/KelvoTaskCancellation.h>

namespace kelvo {

void cancelTask(asio::cancellation_signal& signal)
{
    signal.emit(asio::cancellation_type::terminal);
}

} // namespace kelvo
