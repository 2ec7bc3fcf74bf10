#pragma once

class QApplication;

namespace kelvo {

// The dark appearance of every window, whatever the desktop's own.
void applyKelvoDarkAppearance(QApplication& application);

} // namespace kelvo
