#pragma once

#include <exception>
#include <string>

namespace kelvo {

// The text a failure shows the user.
std::string userText(const std::exception_ptr& error);
// The server refused or broke the protocol (as opposed to a lost connection).
bool isProtocolError(const std::exception_ptr& error);
bool isLeaseConflict(const std::exception_ptr& error);

} // namespace kelvo
