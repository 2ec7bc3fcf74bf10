#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace tervex {

// What the desktop is asked to open for a link from terminal output. Links come from the
// program, so only web, mail and remote-shell addresses pass, and local items only when they
// are directories or documents (isOpenableDocument); relative paths name nothing.
std::optional<QUrl> defaultLinkURL(const std::string& link);

// Opens the link's target on the desktop when `defaultLinkURL` allows one.
void openDefaultLink(const std::string& link);

} // namespace tervex
