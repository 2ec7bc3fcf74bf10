/*
 * Turns the bytes of an image file or packed bitmap into premultiplied RGBA pixels, either at once
 * or through a queue served by workers. A request enters `pending_` and `queued_`, `startWaiting`
 * hands it to a worker when a slot is free, and `finished` frees the slot, delivers the pixels and
 * starts the next. That state has no lock, so it belongs to the thread that made the decoder; only
 * the decoding itself runs on a worker.
 */
#include <Tervex/Qt/Images/ViewImageDecoder.h>

#include <Tervex/Graphics/KittyGraphicsState.h>
#include <Tervex/Graphics/PackedBitmap.h>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace tervex {

namespace {

class ImageFileReader {
public:
    explicit ImageFileReader(std::span<const std::uint8_t> file)
    {
        // `fromRawData` does not copy, so the file's bytes must outlive this reader.
        device_.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())));
        device_.open(QIODevice::ReadOnly);
        reader_.setDevice(&device_);
        reader_.setDecideFormatFromContent(true);
        // Qt counts this limit in whole megabytes, hence the shift by 20.
        reader_.setAllocationLimit(int(kittyMaxImageBytes >> 20));
    }

    std::optional<QSize> size()
    {
        const QByteArray format = reader_.format();
        if (format != "png" && format != "jpeg" && format != "gif")
            return std::nullopt;
        const QSize size = reader_.size();
        // Widening before the product keeps it from overflowing an int: 30000 x 20000 x 4 is
        // already 2.4 billion.
        if (!size.isValid() || size.isEmpty() || size.width() > kittyMaxImageDimension || size.height() > kittyMaxImageDimension
            || std::int64_t(size.width()) * size.height() * 4 > kittyMaxImageBytes)
            return std::nullopt;
        return size;
    }

    QImage read()
    {
        if (!size())
            return {};
        QImage image = reader_.read();
        if (!image.isNull())
            image.convertTo(QImage::Format_RGBA8888_Premultiplied);
        return image;
    }

private:
    QBuffer device_;
    QImageReader reader_;
};

// Pixels the engine packed, such as a sixel image, decoded here like any other file.
std::optional<QSize> packedImageSize(std::span<const std::uint8_t> file)
{
    const auto size = packedBitmapSize(file);
    if (!size || size->first <= 0 || size->second <= 0)
        return std::nullopt;
    return QSize(int(size->first), int(size->second));
}

QImage unpackImage(std::span<const std::uint8_t> file)
{
    const auto size = packedImageSize(file);
    auto pixels = size ? unpackBitmap(file) : std::nullopt;
    if (!pixels)
        return {};
    // The image uses these bytes without copying them, so the vector lives on the heap until the
    // last image sharing it runs the cleanup function.
    auto* owned = new std::vector<std::uint8_t>(std::move(*pixels));
    return QImage(
        owned->data(), size->width(), size->height(), size->width() * 4, QImage::Format_RGBA8888_Premultiplied,
        [](void* info) { delete static_cast<std::vector<std::uint8_t>*>(info); }, owned);
}

} // namespace

std::optional<QSize> imageFileSize(std::span<const std::uint8_t> file)
{
    if (auto packed = packedImageSize(file))
        return packed;
    return ImageFileReader(file).size();
}

QImage decodeImageFile(std::span<const std::uint8_t> file, QRect part)
{
    QImage image = packedImageSize(file) ? unpackImage(file) : ImageFileReader(file).read();
    if (part.isNull() || image.isNull() || part == image.rect())
        return image;
    // `copy` would fill whatever lies outside the image with transparent pixels, so a part that
    // sticks out gives a null image instead.
    return image.rect().contains(part) ? image.copy(part) : QImage();
}

// At least one worker, since with none `startWaiting` would never start anything.
ViewImageDecoder::ViewImageDecoder(Callbacks callbacks, int workers)
    : callbacks_(std::move(callbacks))
    , workers_(std::max(1, workers))
    , worker_(workers_)
{
}

void ViewImageDecoder::request(Key key)
{
    if (!pending_.insert(key).second)
        return;
    queued_.push_back(key);
    startWaiting();
}

// A running key is no longer in `queued_`, so it stays pending and a new request for it is ignored
// until it finishes.
void ViewImageDecoder::cancel(Key key)
{
    if (std::erase(queued_, key))
        pending_.erase(key);
}

void ViewImageDecoder::startWaiting()
{
    while (running_ < workers_ && !queued_.empty()) {
        const Key key = queued_.back();
        queued_.pop_back();
        std::optional<ViewImageFile> file = callbacks_.file ? callbacks_.file(key) : std::nullopt;
        // A dropped key takes no slot, so the loop goes on to the next older one.
        if (!file || !file->bytes) {
            pending_.erase(key);
            ++dropped_;
            continue;
        }
        ++running_;
        // The task holds its own share of the bytes, so they last through the decode even if their
        // source goes away.
        worker_.run([this, key, file = std::move(*file)]() -> std::function<void()> {
            QImage image = decodeImageFile(*file.bytes, file.part);
            return [this, key, image = std::move(image)]() mutable { finished(key, std::move(image)); };
        });
    }
}

void ViewImageDecoder::finished(Key key, QImage image)
{
    // The slot and the key are released before the callback runs, so the callback may request the
    // same key again. A failed decode comes through here too, as a null image.
    --running_;
    pending_.erase(key);
    if (callbacks_.decoded)
        callbacks_.decoded(key, std::move(image));
    startWaiting();
}

} // namespace tervex
