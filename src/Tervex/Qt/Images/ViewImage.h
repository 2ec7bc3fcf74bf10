#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>
#include <Tervex/Qt/Images/ViewImageDecoder.h>

#include <QImage>
#include <QRectF>

#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tervex {

class ViewImageSources;

// The pixels of one inline image, shared by every placement of the same bytes. An image that
// came as a file keeps the file (and the part of its pixels shown), so that its decoded pixels
// may be given up and decoded again when drawn; a bitmap keeps its pixels alone. A source that
// had to give up everything is lost: its placements draw nothing.
class ViewImageSource : public std::enable_shared_from_this<ViewImageSource> {
public:
    ViewImageSource(std::weak_ptr<ViewImageSources> owner, std::size_t hash, std::uint64_t id)
        : owner_(std::move(owner))
        , hash_(hash)
        , id_(id)
    {
    }
    ~ViewImageSource();
    ViewImageSource(const ViewImageSource&) = delete;
    ViewImageSource& operator=(const ViewImageSource&) = delete;

    QSize size() const { return size_; }
    // Never the same for two sources of one process.
    std::uint64_t id() const { return id_; }
    // The pixels, decoded again if they were given up; a null image once the source is lost,
    // and while a decoder works on them.
    const QImage& pixels();
    bool isDecoded() const { return !decoded_.isNull(); }
    bool isLost() const { return decoded_.isNull() && !file_; }

private:
    friend class ViewImageSources;
    std::int64_t fileBytes() const;
    QRect partToDecode() const;

    std::weak_ptr<ViewImageSources> owner_;
    std::size_t hash_;
    std::uint64_t id_;
    std::shared_ptr<const std::vector<std::uint8_t>> file_;
    const void* sharedBytes_ = nullptr;
    PixelRect sharedPart_;
    QImage decoded_;
    QSize size_;
    QSize imageSize_; // of a shared file's whole picture
    std::list<ViewImageSource*>::iterator place_;
};

// The inline images of one view by their bytes, least recently used first. Decoded pixels that
// can be decoded again stay within a soft limit; what the sources hold in all stays within a
// hard one, past which the least recently used are lost. The source asked for always stays.
class ViewImageSources : public std::enable_shared_from_this<ViewImageSources> {
public:
    // The source of an image file: the one already held for the same bytes, or a new one; null
    // when its header is not one of an image file it may decode.
    std::shared_ptr<ViewImageSource> fromFile(std::span<const std::uint8_t> file);
    // The source of a decoded bitmap: the one already held for the same pixels, or a new one.
    std::shared_ptr<ViewImageSource> fromBitmap(QImage bitmap);
    // The source of a bitmap over the part `shown` of bytes shared with another owner, found
    // again by `identity` (the bytes' address) and that part while it keeps its pixels.
    std::shared_ptr<ViewImageSource> fromSharedBitmap(QImage bitmap, const void* identity, PixelRect shown);
    // The source of the part `shown` of a width x height image file shared with another owner,
    // found again by the file's address and that part while it is held; null as for fromFile.
    std::shared_ptr<ViewImageSource> fromSharedFile(std::shared_ptr<const std::vector<std::uint8_t>> file, std::int64_t width,
        std::int64_t height, PixelRect shown);

    // Until set, nothing is limited.
    void setLimits(std::int64_t softBytes, std::int64_t hardBytes);
    // Files are decoded there from now on instead of where their pixels are asked for; its
    // results come back through `arrived`.
    void setDecoder(std::shared_ptr<ViewImageDecoder> decoder) { decoder_ = std::move(decoder); }
    // The file of the source `id` while it waits for its pixels; none for any other.
    std::optional<ViewImageFile> fileToDecode(std::uint64_t id) const;
    // Pixels the decoder made for the source `id` (null: they do not decode, and the source is
    // lost); `use` sees the source before the limits give pixels up again. Nothing happens for
    // a source that is gone.
    void arrived(std::uint64_t id, QImage pixels, const std::function<void(ViewImageSource&)>& use);
    std::size_t pendingDecodeCount() const { return decoder_ ? decoder_->pendingCount() : 0; }
    // All the sources hold: files, decoded files and bitmaps.
    std::int64_t bytes() const { return bytes_; }
    // The decoded pixels of files, which may be given up.
    std::int64_t decodedBytes() const { return decodedBytes_; }
    std::size_t count() const { return used_.size(); }
    std::size_t decodeCount() const { return decodes_; }

private:
    friend class ViewImageSource;
    std::shared_ptr<ViewImageSource> find(std::size_t hash, const std::function<bool(const ViewImageSource&)>& same);
    std::shared_ptr<ViewImageSource> adopt(std::size_t hash, std::shared_ptr<const std::vector<std::uint8_t>> file, QImage decoded);
    const QImage& pixels(ViewImageSource& source);
    void take(ViewImageSource& source, QImage decoded);
    void setDecoded(ViewImageSource& source, QImage decoded);
    void lose(ViewImageSource& source);
    void forget(ViewImageSource& source);
    void enforceLimits(const ViewImageSource& keep);
    void touch(ViewImageSource& source);

    std::unordered_multimap<std::size_t, ViewImageSource*> byHash_;
    std::unordered_map<std::uint64_t, ViewImageSource*> byId_;
    std::list<ViewImageSource*> used_;
    std::shared_ptr<ViewImageDecoder> decoder_;
    std::int64_t bytes_ = 0;
    std::int64_t decodedBytes_ = 0;
    std::int64_t softLimit_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t hardLimit_ = std::numeric_limits<std::int64_t>::max();
    std::size_t decodes_ = 0;
};

// What the slices of one inserted image share: the source and where its picture is drawn, in
// points, from the top left of its first cell.
struct ViewImagePicture {
    std::shared_ptr<ViewImageSource> source;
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
    // Gives up the pixels of the slices cut from `picture`, which has changed.
    void releasePicture(const ViewImagePicture& picture);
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
    const ViewImageSource& source() const { return *picture_->source; }
    // Where the source's pixels are drawn over this slice, in points from its top left: slices
    // of one source, place and size have the same pixels.
    QRectF pictureOverSlice() const { return picture_->target.translated(0, -double(row_) * picture_->rowHeight); }

private:
    friend class ViewImageSlices;
    // The slice cut from its picture; a null image when the picture is lost.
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

// The slices of one inserted picture over its rows, each made when its row is first read.
class ViewImageRun final : public TerminalImageRun {
public:
    ViewImageRun(std::shared_ptr<const ViewImagePicture> picture, std::int64_t width, std::int64_t height, std::int64_t col,
        std::weak_ptr<ViewImageSlices> slices, std::shared_ptr<const KittyStripePlacement> placement)
        : picture_(std::move(picture))
        , width_(width)
        , height_(height)
        , col_(col)
        , slices_(std::move(slices))
        , placement_(std::move(placement))
    {
    }

    std::shared_ptr<TerminalImage> stripe(std::int64_t index) const override
    {
        auto slice = std::make_shared<ViewImage>(picture_, index, width_, height_, col_, slices_);
        slice->setKittyPlacement(placement_);
        return slice;
    }

private:
    std::shared_ptr<const ViewImagePicture> picture_;
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t col_;
    std::weak_ptr<ViewImageSlices> slices_;
    std::shared_ptr<const KittyStripePlacement> placement_;
};

} // namespace tervex
