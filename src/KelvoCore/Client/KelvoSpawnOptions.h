#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

// What to start when spawning a terminal.
struct KelvoSpawnOptions {
    std::string name;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::uint32_t rows = 24;
    std::uint32_t columns = 80;
    std::string terminalType = "xterm-256color";
};

} // namespace kelvo
