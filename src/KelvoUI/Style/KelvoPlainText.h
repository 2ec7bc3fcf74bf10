#pragma once

#include <QString>

namespace kelvo {

// A text from a host (a title, a server's message) for a place that reads Qt's automatic
// format, such as a tool tip or a message box's informative text: markup in it shows as typed.
QString plainTextForAutomaticFormat(const QString& text);

// A text from a host (a file or folder name, a title) for a button, menu entry or tab, where
// '&' marks the letter of a keyboard shortcut: every '&' shows as typed and makes no shortcut.
QString plainTextForMnemonicLabel(const QString& text);

} // namespace kelvo
