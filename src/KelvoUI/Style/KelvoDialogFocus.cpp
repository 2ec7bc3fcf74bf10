#include <KelvoUI/Style/KelvoDialogFocus.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace kelvo {

void returnFocusOnClose(QDialog& dialog)
{
    QWidget* current = QApplication::focusWidget();
    // An inactive window still knows which of its widgets has the keys.
    if (!current && dialog.parentWidget())
        current = dialog.parentWidget()->window()->focusWidget();
    if (!current || current == &dialog || dialog.isAncestorOf(current))
        return;
    QPointer<QWidget> origin = current;
    QObject::connect(&dialog, &QDialog::finished, current, [origin] {
        if (!origin || !origin->isVisible())
            return;
        origin->window()->activateWindow();
        origin->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace kelvo
