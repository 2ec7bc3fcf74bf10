#include <KelvoApp/Files/KelvoFileNameCollator.h>

#include <QLocale>

namespace kelvo {

QCollator makeKelvoFileNameCollator()
{
    // The C locale collates by code point; names then sort as in English.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

const QCollator& kelvoFileNameCollator()
{
    static const QCollator collator = makeKelvoFileNameCollator();
    return collator;
}

} // namespace kelvo
