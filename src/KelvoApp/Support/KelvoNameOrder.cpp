#include <KelvoApp/Support/KelvoNameOrder.h>

#include <QCollator>
#include <QLocale>
#include <QString>

namespace kelvo {

bool nameOrderedBefore(const std::string& a, const std::string& b)
{
    // One collator per thread: QCollator is not safe to share between threads.
    thread_local QCollator collator = [] {
        QCollator made{QLocale()};
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

} // namespace kelvo
