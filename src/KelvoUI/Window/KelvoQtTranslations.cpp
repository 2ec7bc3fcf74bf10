/*
 * Loads Qt's own message catalogue for a locale and installs it; the application is the
 * translator's parent, so it stays alive for as long as it is in use.
 */
#include <KelvoUI/Window/KelvoQtTranslations.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kelvo {

bool installQtTranslations(QCoreApplication& application, const QLocale& locale)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace kelvo
