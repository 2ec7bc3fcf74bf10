// No Qt header here: Qt's "emit" keyword would rewrite the signal's member call.
#include <KelvoApp/Support/KelvoTaskCancellation.h>

namespace kelvo {

void cancelKelvoTask(asio::cancellation_signal& signal)
{
    signal.emit(asio::cancellation_type::terminal);
}

} // namespace kelvo
