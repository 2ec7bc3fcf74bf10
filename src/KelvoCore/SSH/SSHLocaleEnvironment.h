#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvo {

using SSHEnvironment = std::vector<std::pair<std::string, std::string>>;

// The locale variables a shell request carries, as the system's SSH client sends them: LANG and
// every LC_*, taken from `environment` (an environ-style list). Names are kept to the locale's
// own form and values to printable text of bounded length, so nothing but a locale reaches the
// server's environment.
SSHEnvironment sshLocaleEnvironment(const char* const* environment);

} // namespace kelvo
