#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kelvo::test {

// The text of what the work throws, or "no error".
inline std::string errorText(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

} // namespace kelvo::test
