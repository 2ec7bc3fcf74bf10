#pragma once

#include <cstdint>

namespace tervex {

// An inline image placed over rows. Rows only keep and share these; they never read them.
class TerminalImage {
public:
    virtual ~TerminalImage() = default;

    virtual std::int64_t pixelWidth() const = 0;
    virtual std::int64_t pixelHeight() const = 0;
    virtual std::int64_t col() const = 0;
    virtual void setCol(std::int64_t col) = 0;
};

} // namespace tervex
