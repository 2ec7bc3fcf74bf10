#pragma once

namespace kelvo {

// Installs the login-password dialog as the conversation of the application's owner check, so
// that unlocking a key asks the user. The check runs on a worker thread; the dialog is shown on
// the main thread while the worker waits.
void installKelvoPasswordPrompt();

} // namespace kelvo
