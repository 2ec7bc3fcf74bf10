#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>

#include <QImage>

namespace tervex {

// One row's slice of an inline image, as the view attaches it to a buffer line.
class ViewImage : public KittyPlacementImage {
public:
    ViewImage(QImage image, std::int64_t width, std::int64_t height, std::int64_t col)
        : image(std::move(image))
        , width_(width)
        , height_(height)
        , col_(col)
    {
    }

    std::int64_t pixelWidth() const override { return width_; }
    std::int64_t pixelHeight() const override { return height_; }
    std::int64_t col() const override { return col_; }
    void setCol(std::int64_t col) override { col_ = col; }

    QImage image;

private:
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t col_;
};

} // namespace tervex
