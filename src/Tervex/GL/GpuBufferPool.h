#pragma once

#include <QOpenGLFunctions_3_3_Core>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tervex {

// A GL buffer object and the length it was made with (GL keeps no cheap way to ask).
struct PooledBuffer {
    GLuint id = 0;
    std::size_t length = 0;
};

// Makes, fills and deletes buffer objects with the context current.
class GpuBufferDevice {
public:
    virtual ~GpuBufferDevice() = default;
    // A new buffer of exactly `length` bytes; 0 when none can be had.
    virtual GLuint create(std::size_t length) = 0;
    // Writes `length` bytes at `offset` of the buffer.
    virtual void fill(GLuint buffer, std::size_t offset, const void* bytes, std::size_t length) = 0;
    virtual void destroy(GLuint buffer) = 0;
};

// The device of a context: every call needs it current.
class GlBufferDevice : public GpuBufferDevice {
public:
    explicit GlBufferDevice(QOpenGLFunctions_3_3_Core& gl)
        : gl_(gl)
    {
    }
    GLuint create(std::size_t length) override;
    void fill(GLuint buffer, std::size_t offset, const void* bytes, std::size_t length) override;
    void destroy(GLuint buffer) override;

private:
    QOpenGLFunctions_3_3_Core& gl_;
};

// Buffers for lists drawn once (the caret, rows of a frame-wide pass), reused by length class
// once the frame that used them has finished on the GPU. A buffer is never handed out again
// while a frame in flight may still read it.
class GpuBufferPool {
public:
    static constexpr std::size_t alignment = 256;
    static constexpr std::size_t maxBuffersPerSize = 4;

    explicit GpuBufferPool(GpuBufferDevice& device)
        : device_(device)
    {
    }
    ~GpuBufferPool();
    GpuBufferPool(const GpuBufferPool&) = delete;
    GpuBufferPool& operator=(const GpuBufferPool&) = delete;

    // The length class of `length` bytes: a multiple of 256 raised to 4096 × 2^k.
    static std::size_t alignedLength(std::size_t length);

    // A buffer holding `records` at its start; none for an empty list or when none can be had.
    template <typename Record>
    std::optional<PooledBuffer> makeBuffer(std::span<const Record> records)
    {
        return makeBuffer(records.data(), records.size_bytes());
    }
    std::optional<PooledBuffer> makeBuffer(const void* bytes, std::size_t length);
    // A buffer holding `parts` one after another from its start, each written where it lies: no
    // copy of them is gathered first. None when they are all empty or none can be had.
    std::optional<PooledBuffer> makeBuffer(std::span<const std::span<const std::byte>> parts);

    // Starts a frame; deletes buffers dropped since the last one.
    void beginFrame();
    // What hands this frame's buffers back: to be called once the frame's fence has signalled,
    // or failed, from any thread. Empty when the frame took no buffers; does nothing once the
    // pool is gone.
    std::function<void()> commit(const std::shared_ptr<GpuBufferPool>& self);

    std::size_t createdCount() const { return created_; }
    std::size_t freeCount(std::size_t lengthClass) const;

private:
    std::optional<PooledBuffer> dequeue(std::size_t length);
    void recycle(const std::vector<PooledBuffer>& buffers);

    GpuBufferDevice& device_;
    mutable std::mutex lock_;
    std::unordered_map<std::size_t, std::vector<PooledBuffer>> available_; // under lock_
    std::vector<PooledBuffer> dropped_; // under lock_: deleted at the next frame, on the GL thread
    std::unordered_set<GLuint> owned_; // under lock_: every buffer made and not yet deleted
    std::vector<PooledBuffer> frameBuffers_;
    std::size_t created_ = 0;
};

} // namespace tervex
