#pragma once

#include <Tervex/Qt/Support/ViewWorker.h>

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace tervex {

// The pixel size an image file's header gives, for the formats inline image files come in (PNG,
// JPEG, GIF) and the engine's packed bitmaps, and no larger than a kitty image may be; none for
// any other file.
std::optional<QSize> imageFileSize(std::span<const std::uint8_t> file);
// The file's pixels, premultiplied RGBA, or their part `part` when it is not null; a null image
// where `imageFileSize` gives none, the pixels do not decode or the part is not in them. Safe
// on any thread.
QImage decodeImageFile(std::span<const std::uint8_t> file, QRect part = {});

// What a decode reads: a file shared with its owners, and the part of its pixels wanted (null: all).
struct ViewImageFile {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    QRect part;
};

// Decodes image files on worker threads, a few at once, the latest request first, so that a
// frame never waits for a decode. A request holds only its key until a worker frees up; then
// `file` gives the bytes, or nothing when they are no longer wanted (what scrolled out of view
// meanwhile is never decoded). Results come back on the thread that made the decoder, never
// after it is gone.
class ViewImageDecoder {
public:
    using Key = std::uint64_t;
    struct Callbacks {
        std::function<std::optional<ViewImageFile>(Key)> file;
        std::function<void(Key, QImage)> decoded;
    };

    explicit ViewImageDecoder(Callbacks callbacks, int workers = 2);
    ViewImageDecoder(const ViewImageDecoder&) = delete;
    ViewImageDecoder& operator=(const ViewImageDecoder&) = delete;

    // Asks for the file under `key` once: nothing happens while the key is queued or running.
    void request(Key key);
    // Forgets a queued request; a running one still reports, and its result is the caller's to drop.
    void cancel(Key key);
    bool isPending(Key key) const { return pending_.contains(key); }
    std::size_t pendingCount() const { return pending_.size(); }
    // Requests dropped unstarted because they were no longer wanted.
    std::size_t droppedCount() const { return dropped_; }

private:
    void startWaiting();
    void finished(Key key, QImage image);

    Callbacks callbacks_;
    const int workers_;
    std::deque<Key> queued_; // newest at the back
    std::unordered_set<Key> pending_; // queued or running
    int running_ = 0;
    std::size_t dropped_ = 0;
    // Last, so that it is gone, with its results not yet delivered, before the rest.
    ViewWorker worker_;
};

} // namespace tervex
