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
        {"chevron.left", "go-previous"},
        {"chevron.down", "go-down"},
        {"folder", "folder"},
        {"folder.fill", "folder"},
        {"folder.badge.plus", "folder-new"},
        {"link", "emblem-symbolic-link"},
        {"doc", "text-x-generic"},
        {"doc.text", "text-x-generic"},
        {"doc.questionmark", "dialog-question"},
        {"doc.richtext", "x-office-document"},
        {"photo", "image-x-generic"},
        {"film", "video-x-generic"},
        {"waveform", "audio-x-generic"},
        {"archivebox", "package-x-generic"},
        {"arrow.clockwise", "view-refresh"},
        {"square.and.arrow.up", "go-up"},
        {"arrow.up", "go-up"},
        {"arrow.down", "go-down"},
        {"arrow.triangle.branch", "vcs-branch"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"ellipsis.circle", "view-more"},
        {"eye", "document-preview"},
        {"xmark", "window-close"},
        {"rectangle.on.rectangle.slash", "window-close"},
        {"arrow.right.to.line", "go-last"},
    };
    const QString name = themeNames.value(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

} // namespace kelvo
