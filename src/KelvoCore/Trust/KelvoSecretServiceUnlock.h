#pragma once

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

namespace kelvo {

// Unlocks the Secret Service's default collection, or has the service create it where there is
// none, showing the service's own prompt when it asks for one, and reports the user's answer; a dismissed prompt answers
// interactionNotAllowed. Nothing blocks: every step is a D-Bus call whose reply, like the
// prompt's completion, is dispatched by the calling thread's GLib main context, which is the
// application's event loop on its main thread.
void unlockSecretServiceDefaultCollection(KelvoKeychainUnlockFinished finished);

} // namespace kelvo
