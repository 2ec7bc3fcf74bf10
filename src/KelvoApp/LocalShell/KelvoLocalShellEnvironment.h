#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelvo {

// The environment every local shell gets: the application's own, less the variables that
// belong to the terminal it was started from, plus those that describe this terminal.
namespace KelvoLocalShellEnvironment {

std::map<std::string, std::string> make(std::map<std::string, std::string> environment);
// The process's own environment as a map.
std::map<std::string, std::string> current();
// "KEY=value" texts.
std::vector<std::string> entries(const std::map<std::string, std::string>& environment);

} // namespace KelvoLocalShellEnvironment

} // namespace kelvo
