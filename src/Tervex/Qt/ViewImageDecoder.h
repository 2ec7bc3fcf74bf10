#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tervex {

// The formats inline image files come in, no larger than a kitty image may be.
// The pixel size an image file's header gives; none for another format or a larger image.
std::optional<QSize> imageFileSize(std::span<const std::uint8_t> file);
// The file's pixels, premultiplied RGBA; a null image where `imageFileSize` gives none or the
// pixels do not decode. Safe on any thread.
QImage decodeImageFile(std::span<const std::uint8_t> file);

// Decodes image files on worker threads, a few at once, the latest request first, so that a
// frame never waits for a decode. A request still queued when a worker frees up is dropped
// unless `wanted` still holds for it: what scrolled out of view meanwhile is never decoded.
// Results come back on the thread that made the queue, never after the queue is gone.
class ViewImageDecoder {
public:
    using Key = std::uint64_t;
    struct Callbacks {
        std::function<bool(Key)> wanted;
        std::function<void(Key, QImage)> decoded;
    };

    explicit ViewImageDecoder(Callbacks callbacks, int workers = 2);
    ~ViewImageDecoder();
    ViewImageDecoder(const ViewImageDecoder&) = delete;
    ViewImageDecoder& operator=(const ViewImageDecoder&) = delete;

    // Asks for the file under `key` once: nothing happens while the key is queued or running.
    void request(Key key, std::span<const std::uint8_t> file);
    // Forgets a queued request; a running one still reports, and its result is the caller's to drop.
    void cancel(Key key);
    bool isPending(Key key) const;
    std::size_t pendingCount() const { return queued_.size() + running_.size(); }
    // Requests dropped unstarted because they were no longer wanted.
    std::size_t droppedCount() const { return dropped_; }

private:
    struct Mailbox;
    struct Job {
        Key key;
        std::vector<std::uint8_t> file;
    };

    void startWaiting();
    void finished(Key key, QImage image);

    Callbacks callbacks_;
    const int workers_;
    std::deque<Job> queued_; // newest at the back
    std::vector<Key> running_;
    std::size_t dropped_ = 0;
    QObject context_;
    std::shared_ptr<Mailbox> mailbox_;
    QThreadPool pool_;
};

} // namespace tervex
