#pragma once

#include <cstdint>
#include <memory>

namespace tervex {

// A part of an image, in pixels from its top left.
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// An inline image placed over rows. Rows only keep and share these; they never read them.
class TerminalImage {
public:
    virtual ~TerminalImage() = default;

    virtual std::int64_t pixelWidth() const = 0;
    virtual std::int64_t pixelHeight() const = 0;
    virtual std::int64_t col() const = 0;
    virtual void setCol(std::int64_t col) = 0;
};

// A picture placed over consecutive rows, one stripe a row. The engine asks for a row's stripe
// only when the row is read, so the rows of a tall picture that scroll away unseen hold none.
class TerminalImageRun {
public:
    virtual ~TerminalImageRun() = default;

    // A new stripe for the run's row `index`, from 0 at its top.
    virtual std::shared_ptr<TerminalImage> stripe(std::int64_t index) const = 0;
};

using TerminalImageRunPtr = std::shared_ptr<const TerminalImageRun>;

} // namespace tervex
