#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>

#include <QImage>
#include <QRectF>

#include <cstddef>
#include <list>
#include <memory>

namespace tervex {

// What the slices of one inserted image share: the picture and where it is drawn, in points,
// from the top left of its first cell.
struct ViewImagePicture {
    QImage image;
    QRectF target;
    double rowHeight = 0;
};

class ViewImage;

// The slices whose pixels are built, least recently drawn first, and the bytes they hold.
class ViewImageSlices {
public:
    // The slice's pixels, built now if they are not; the least recently drawn slices give theirs
    // up first so that the built ones stay within `limitBytes` (one slice always stays).
    const QImage& pixels(const ViewImage& slice, std::int64_t limitBytes);
    std::int64_t bytes() const { return bytes_; }
    std::size_t builtCount() const { return built_.size(); }
    std::size_t buildCount() const { return builds_; }

private:
    friend class ViewImage;
    void release(const ViewImage& slice);

    std::list<const ViewImage*> built_;
    std::int64_t bytes_ = 0;
    std::size_t builds_ = 0;
};

// One row's slice of an inline image, as the view attaches it to a buffer line. Its pixels are
// cut from the shared picture only when the row is drawn, and may be given up again.
class ViewImage : public KittyPlacementImage {
public:
    ViewImage(std::shared_ptr<const ViewImagePicture> picture, std::int64_t row, std::int64_t width, std::int64_t height,
        std::int64_t col, std::weak_ptr<ViewImageSlices> slices)
        : picture_(std::move(picture))
        , row_(row)
        , width_(width)
        , height_(height)
        , col_(col)
        , slices_(std::move(slices))
    {
    }
    ~ViewImage() override
    {
        if (auto slices = slices_.lock(); slices && isBuilt())
            slices->release(*this);
    }
    ViewImage(const ViewImage&) = delete;
    ViewImage& operator=(const ViewImage&) = delete;

    std::int64_t pixelWidth() const override { return width_; }
    std::int64_t pixelHeight() const override { return height_; }
    std::int64_t col() const override { return col_; }
    void setCol(std::int64_t col) override { col_ = col; }

    bool isBuilt() const { return !pixels_.isNull(); }

private:
    friend class ViewImageSlices;
    QImage build() const;

    std::shared_ptr<const ViewImagePicture> picture_;
    std::int64_t row_;
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t col_;
    std::weak_ptr<ViewImageSlices> slices_;
    mutable QImage pixels_;
    mutable std::list<const ViewImage*>::iterator place_;
};

} // namespace tervex
