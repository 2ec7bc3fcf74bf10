#pragma once

class QDialog;

namespace kelvo {

// Gives the keys back, once the dialog closes, to the widget that has them now (the terminal or
// control the dialog came from), rather than to whatever the window would pick. Call it before
// the dialog opens.
void returnFocusOnClose(QDialog& dialog);

} // namespace kelvo
