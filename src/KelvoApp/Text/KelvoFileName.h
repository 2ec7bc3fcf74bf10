#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// File-name pieces as the platform's path operations give them.
namespace KelvoFileName {

// The last component, trailing slashes aside ("a/b/" gives "b"; "/" gives "/").
std::string_view lastPathComponent(std::string_view path);
// The path without its last component ("/a/b" gives "/a", "/a" gives "/", "a" gives "").
std::string_view deletingLastPathComponent(std::string_view path);
// What follows the last "." of the last component, without the dot; empty without a dot.
// A name whose only dot leads it (".env") has no extension.
std::string_view pathExtension(std::string_view path);
// The Unicode lower-case mapping of UTF-8 text.
std::string lowercased(std::string_view text);

} // namespace KelvoFileName

} // namespace kelvo
