#include <KelvoUI/Style/KelvoIcon.h>

#include <QHash>

namespace kelvo {

QIcon kelvoIcon(const QString& symbol)
{
    static const QHash<QString, QString> themeNames = {
        {"desktopcomputer", "computer"},
        {"cable.connector", "network-wired"},
        {"key.fill", "dialog-password"},
        {"gearshape.fill", "preferences-system"},
        {"server.rack", "network-server"},
        {"plus", "list-add"},
        {"terminal", "utilities-terminal"},
        {"terminal.fill", "utilities-terminal"},
        {"trash", "user-trash"},
        {"pencil", "document-edit"},
        {"network.slash", "network-offline"},
        {"chevron.right", "go-next"},
    };
    const QString name = themeNames.value(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

} // namespace kelvo
