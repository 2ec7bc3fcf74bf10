/*
 * Keeps one source for each distinct image, decodes files only when their pixels are asked for,
 * and holds the memory used within two limits. The `from...` methods look for an equal source with
 * `find` and otherwise register a new one with `adopt`. Callers own the sources: the registry
 * holds plain pointers in `byHash_`, `byId_` and `used_`, which a source's destructor removes
 * through `forget`. `used_` runs from least to most recently used, and `enforceLimits` frees from
 * its front. `bytes_` counts files and pixels together, `decodedBytes_` only pixels that have a
 * file behind them.
 */
#include <Tervex/Qt/Images/ViewImage.h>

#include <atomic>
#include <string_view>

namespace tervex {

namespace {

std::size_t hashOf(const void* data, std::size_t size)
{
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

// One counter serves the whole process and ids are not handed out again, so a late decode cannot
// land on a newer source.
std::uint64_t nextSourceId()
{
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

} // namespace

// The owner is held weakly because a source may outlive the registry; then there is nothing left
// to unregister from.
ViewImageSource::~ViewImageSource()
{
    if (auto owner = owner_.lock())
        owner->forget(*this);
}

std::int64_t ViewImageSource::fileBytes() const
{
    return file_ ? std::int64_t(file_->size()) : 0;
}

// A shared file shown in part is cut after decoding; any other is decoded whole.
QRect ViewImageSource::partToDecode() const
{
    // The part was checked to lie inside the image, so one of the same size is the whole image and
    // needs no cut.
    if (!sharedBytes_ || QSize(int(sharedPart_.width), int(sharedPart_.height)) == imageSize_)
        return {};
    return QRect(int(sharedPart_.x), int(sharedPart_.y), int(sharedPart_.width), int(sharedPart_.height));
}

// Once the registry is gone nothing is decoded any more, and the caller gets whatever pixels are
// still held.
const QImage& ViewImageSource::pixels()
{
    if (auto owner = owner_.lock())
        return owner->pixels(*this);
    return decoded_;
}

std::shared_ptr<ViewImageSource> ViewImageSources::fromFile(std::span<const std::uint8_t> file)
{
    const std::size_t hash = hashOf(file.data(), file.size());
    auto found = find(hash, [&](const ViewImageSource& source) {
        // Equal hashes do not prove equal files, so the bytes are compared too. A source that gave
        // up its file can no longer match.
        return source.file_ && !source.sharedBytes_ && std::equal(file.begin(), file.end(), source.file_->begin(), source.file_->end());
    });
    if (found)
        return found;
    // Taken on its header, as a kitty PNG is; the pixels are decoded when it is first drawn.
    const auto size = imageFileSize(file);
    if (!size)
        return nullptr;
    auto source = adopt(hash, std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()), QImage());
    // `adopt` took the size from a null image, so the header's size has to be set afterwards.
    source->size_ = *size;
    return source;
}

// These pixels have no file to decode again from, so the soft limit does not touch them; past the
// hard limit they are lost for good.
std::shared_ptr<ViewImageSource> ViewImageSources::fromBitmap(QImage bitmap)
{
    if (bitmap.isNull())
        return nullptr;
    const std::size_t hash = hashOf(bitmap.constBits(), std::size_t(bitmap.sizeInBytes()));
    auto found = find(hash, [&](const ViewImageSource& source) {
        return !source.file_ && source.decoded_.size() == bitmap.size() && source.decoded_.format() == bitmap.format()
            && source.decoded_.sizeInBytes() == bitmap.sizeInBytes()
            && std::equal(source.decoded_.constBits(), source.decoded_.constBits() + source.decoded_.sizeInBytes(), bitmap.constBits());
    });
    if (found)
        return found;
    return adopt(hash, {}, std::move(bitmap));
}

std::shared_ptr<ViewImageSource> ViewImageSources::fromSharedBitmap(QImage bitmap, const void* identity, PixelRect shown)
{
    if (bitmap.isNull())
        return nullptr;
    // `identity` is only hashed and compared, never read through. Different parts of one bitmap
    // share this hash and are told apart by `shown`.
    const std::size_t hash = std::hash<const void*>{}(identity);
    auto same = [&](const ViewImageSource& source) {
        return source.sharedBytes_ == identity && source.sharedPart_ == shown && source.isDecoded();
    };
    if (auto found = find(hash, same))
        return found;
    auto source = adopt(hash, {}, std::move(bitmap));
    source->sharedBytes_ = identity;
    source->sharedPart_ = shown;
    return source;
}

std::shared_ptr<ViewImageSource> ViewImageSources::fromSharedFile(std::shared_ptr<const std::vector<std::uint8_t>> file,
    std::int64_t width, std::int64_t height, PixelRect shown)
{
    if (!file)
        return nullptr;
    // Taken before `file` is moved away below. While a source holds the file, its address cannot
    // pass to other bytes.
    const void* identity = file.get();
    const std::size_t hash = std::hash<const void*>{}(identity);
    auto same = [&](const ViewImageSource& source) {
        return source.sharedBytes_ == identity && source.sharedPart_ == shown && !source.isLost();
    };
    if (auto found = find(hash, same))
        return found;
    // Taken on its header: the part must lie in the pixels the header declares.
    const auto size = imageFileSize(*file);
    // In an image 100 wide, a part at x 90 may be 10 wide, but 11 would end at 101 and is refused.
    if (!size || size->width() != width || size->height() != height || shown.x < 0 || shown.y < 0 || shown.width <= 0
        || shown.height <= 0 || shown.x + shown.width > width || shown.y + shown.height > height)
        return nullptr;
    auto source = adopt(hash, std::move(file), QImage());
    source->sharedBytes_ = identity;
    source->sharedPart_ = shown;
    // `partToDecode` compares the part with this full size, while `size_` is what is shown; both
    // must be set before the first decode.
    source->imageSize_ = *size;
    source->size_ = QSize(int(shown.width), int(shown.height));
    return source;
}

// Frees nothing by itself; the new limits apply the next time a source is added or decoded.
void ViewImageSources::setLimits(std::int64_t softBytes, std::int64_t hardBytes)
{
    softLimit_ = softBytes;
    hardLimit_ = hardBytes;
}

// A hit also counts as a use, which moves the source away from the end where `enforceLimits`
// starts.
std::shared_ptr<ViewImageSource> ViewImageSources::find(std::size_t hash, const std::function<bool(const ViewImageSource&)>& same)
{
    auto [first, last] = byHash_.equal_range(hash);
    for (auto entry = first; entry != last; ++entry) {
        if (same(*entry->second)) {
            touch(*entry->second);
            return entry->second->shared_from_this();
        }
    }
    return nullptr;
}

std::shared_ptr<ViewImageSource> ViewImageSources::adopt(std::size_t hash, std::shared_ptr<const std::vector<std::uint8_t>> file,
    QImage decoded)
{
    auto source = std::make_shared<ViewImageSource>(weak_from_this(), hash, nextSourceId());
    source->size_ = decoded.size();
    // The file must be in place before `setDecoded`, which looks at it to decide whether the
    // pixels count in `decodedBytes_`.
    source->file_ = std::move(file);
    bytes_ += source->fileBytes();
    setDecoded(*source, std::move(decoded));
    source->place_ = used_.insert(used_.end(), source.get());
    byHash_.emplace(hash, source.get());
    byId_.emplace(source->id_, source.get());
    enforceLimits(*source);
    return source;
}

// With a decoder set, this asks for the pixels and returns the null image for now; they come later
// through `arrived`. Without one it decodes on the spot. Asking on every frame is cheap, because
// the decoder ignores a key that is already pending.
const QImage& ViewImageSources::pixels(ViewImageSource& source)
{
    touch(source);
    if (!source.decoded_.isNull() || !source.file_)
        return source.decoded_;
    if (decoder_) {
        decoder_->request(source.id_);
        return source.decoded_;
    }
    take(source, decodeImageFile(*source.file_, source.partToDecode()));
    enforceLimits(source);
    return source.decoded_;
}

// Looked up again by id, because since the request the source may have been destroyed, decoded or
// lost. The result shares the file, so the source may go during the decode.
std::optional<ViewImageFile> ViewImageSources::fileToDecode(std::uint64_t id) const
{
    const auto found = byId_.find(id);
    if (found == byId_.end() || !found->second->decoded_.isNull() || !found->second->file_)
        return std::nullopt;
    return ViewImageFile{found->second->file_, found->second->partToDecode()};
}

void ViewImageSources::arrived(std::uint64_t id, QImage pixels, const std::function<void(ViewImageSource&)>& use)
{
    const auto found = byId_.find(id);
    if (found == byId_.end())
        return;
    ViewImageSource& source = *found->second;
    if (!source.decoded_.isNull() || !source.file_)
        return;
    take(source, std::move(pixels));
    // `use` runs after a failed decode as well, when the source has just been lost, and before the
    // limits can free anything.
    if (use)
        use(source);
    enforceLimits(source);
}

// A file's decoded pixels, or its loss when they did not decode.
void ViewImageSources::take(ViewImageSource& source, QImage decoded)
{
    ++decodes_;
    if (decoded.isNull())
        lose(source);
    else
        setDecoded(source, std::move(decoded));
}

// Both totals move by the difference, so replacing, filling and clearing all go through here: a 10
// x 10 RGBA image adds 400, and clearing it takes 400 away.
void ViewImageSources::setDecoded(ViewImageSource& source, QImage decoded)
{
    const auto before = std::int64_t(source.decoded_.sizeInBytes());
    source.decoded_ = std::move(decoded);
    const auto after = std::int64_t(source.decoded_.sizeInBytes());
    bytes_ += after - before;
    if (source.file_)
        decodedBytes_ += after - before;
}

// Gives up the file and the pixels, and the source can no longer be found by its bytes.
void ViewImageSources::lose(ViewImageSource& source)
{
    // The pixels go first, while the file is still set, or `decodedBytes_` would keep counting
    // them. A second call changes nothing, as both sizes are then zero.
    setDecoded(source, QImage());
    bytes_ -= source.fileBytes();
    source.file_.reset();
}

void ViewImageSources::forget(ViewImageSource& source)
{
    lose(source);
    // Only a queued decode can be withdrawn; a running one still reports, and `arrived` then finds
    // no such id.
    if (decoder_)
        decoder_->cancel(source.id_);
    byId_.erase(source.id_);
    used_.erase(source.place_);
    auto [first, last] = byHash_.equal_range(source.hash_);
    for (auto entry = first; entry != last; ++entry) {
        // Other sources may have the same hash, so the entry is matched by address.
        if (entry->second == &source) {
            byHash_.erase(entry);
            break;
        }
    }
}

void ViewImageSources::touch(ViewImageSource& source)
{
    // Splicing moves the list node itself, so `place_` stays valid.
    used_.splice(used_.end(), used_, source.place_);
}

// Decoded pixels that can be decoded again go first; only past the hard limit are sources lost.
void ViewImageSources::enforceLimits(const ViewImageSource& keep)
{
    // With a soft limit of 100, a hard one of 300 and three decoded files of 60 pixel bytes each,
    // the oldest two are cleared (180, 120, 60) and the loop stops. `keep` is skipped, so the
    // total can stay above a limit when it is large by itself.
    for (ViewImageSource* source : used_) {
        if (decodedBytes_ <= softLimit_ && bytes_ <= hardLimit_)
            break;
        if (source != &keep && source->file_)
            setDecoded(*source, QImage());
    }
    // Lost sources stay in `used_` until their owners release them, so this loop does not change
    // the list it walks.
    for (ViewImageSource* source : used_) {
        if (bytes_ <= hardLimit_)
            break;
        if (source != &keep)
            lose(*source);
    }
}

} // namespace tervex
