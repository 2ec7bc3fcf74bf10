#pragma once

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

#include <glib.h>

namespace kelvo {

// The status of a Secret Service failure the keyring answers with no code of its own.
constexpr std::int32_t secretServiceInternalFailure = -2070;

// A Secret Service or D-Bus error as a keychain status: an unreachable service is
// missingEntitlement, a locked item interactionNotAllowed; the rest keep their message.
KelvoKeychainStatus secretServiceStatus(const GError* error);

} // namespace kelvo
