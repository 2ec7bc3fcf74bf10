#pragma once

#include <QLocale>

class QCoreApplication;

namespace kelvo {

// Qt's own texts (file chooser, standard buttons) in the language of the locale, from the Qt
// translations installed on the system; false when there are none for it, and Qt stays English.
bool installQtTranslations(QCoreApplication& application, const QLocale& locale = QLocale());

} // namespace kelvo
