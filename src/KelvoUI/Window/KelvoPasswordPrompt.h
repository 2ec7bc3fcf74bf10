#pragma once

#include <QString>

#include <string>

namespace kelvo {

// The label of the password field: the system-password wording, holding the PAM module's own
// prompt when it asks for something other than the password, as that text is the system's and
// English.
QString passwordFieldLabel(const std::string& pamPrompt);

// Installs the login-password dialog as the conversation of the application's owner check, so
// that unlocking a key asks the user. The check runs on a worker thread; the dialog is shown on
// the main thread while the worker waits.
void installKelvoPasswordPrompt();

} // namespace kelvo
