#pragma once

#include <QFont>

#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QString;
class QWidget;

namespace kelvo {

// The widgets the remote folder views share: the breadcrumb trail and the pane shown while a
// folder is read.

// Holds `crumbs` in a scroller `height` pixels high that shows no scroll bars.
QScrollArea* makeBreadcrumbScroller(QHBoxLayout* crumbs, int height);
// The widgets go later: the clicked crumb may be the sender of the change that rebuilds the trail.
void clearBreadcrumbs(QHBoxLayout* crumbs);
// A flat button as wide as its label (icon and text) and a few pixels: the style's least width of
// push buttons would take room the narrow toolbar of a file sidebar does not have.
QPushButton* makePlainButton(const QString& text = {});
// A flat crumb after a "›" separator; the first crumb has none.
QPushButton* addBreadcrumb(QHBoxLayout* crumbs, const std::string& title, bool first, QFont::Weight weight);
std::vector<QPushButton*> breadcrumbButtons(const QHBoxLayout* crumbs);

QWidget* makeFolderLoadingPane(int spinnerWidth);

} // namespace kelvo
