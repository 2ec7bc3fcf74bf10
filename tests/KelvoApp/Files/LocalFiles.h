#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvo::test {

// The local side of a file test, read and written whole.
inline std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::filesystem::path& path, const std::string& data)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace kelvo::test
