#pragma once

#include <QString>

class QWidget;

namespace kelvo {

// A page that waits: a busy bar at most `spinnerWidth` wide over `text`, centred.
QWidget* makeProgressPane(const QString& text, int spinnerWidth);

} // namespace kelvo
