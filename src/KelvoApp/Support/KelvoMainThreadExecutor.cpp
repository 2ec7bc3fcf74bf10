#include <KelvoApp/Support/KelvoMainThreadExecutor.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace kelvo {

asio::execution_context& KelvoMainThreadExecutor::query(asio::execution::context_t) const noexcept
{
    static asio::execution_context context;
    return context;
}

void KelvoMainThreadExecutor::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace kelvo
