#include <Tervex/Qt/QtMainQueue.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace tervex {

void QtMainQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::install()
{
    DispatchQueue::setMain(std::make_shared<QtMainQueue>());
}

} // namespace tervex
