/*
 * Hands out buffer objects for data drawn once and takes them back by length class. makeBuffer
 * rounds a length up to its class, and dequeue reuses a free buffer or has the device create one;
 * the buffer is then filled and noted in frameBuffers_. The function commit returns puts a copy of
 * that list back into available_, or into dropped_ once a class is full. That function may run on
 * another thread, so the containers it touches are under lock_, while frameBuffers_ stays with the
 * drawing thread.
 */
#include <Tervex/GL/GpuBufferPool.h>

namespace tervex {

GLuint GlBufferDevice::create(std::size_t length)
{
    GLuint buffer = 0;
    gl_.glGenBuffers(1, &buffer);
    if (!buffer)
        return 0;
    gl_.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl_.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length), nullptr, GL_STREAM_DRAW);
    // Running out of memory shows only as a GL error after glBufferData, so the name is given back
    // and 0 tells dequeue that there is no buffer.
    if (gl_.glGetError() != GL_NO_ERROR) {
        gl_.glDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

void GlBufferDevice::fill(GLuint buffer, std::size_t offset, const void* bytes, std::size_t length)
{
    gl_.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl_.glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(length), bytes);
}

void GlBufferDevice::destroy(GLuint buffer) { gl_.glDeleteBuffers(1, &buffer); }

// GL defers deleting a buffer that queued commands still read, so frames in flight keep theirs.
GpuBufferPool::~GpuBufferPool()
{
    std::lock_guard guard(lock_);
    // owned_ holds free, dropped and lent buffers alike, so one pass covers them; the context must
    // be current.
    for (const GLuint id : owned_)
        device_.destroy(id);
}

std::size_t GpuBufferPool::alignedLength(std::size_t length)
{
    const std::size_t raised = (length + alignment - 1) / alignment * alignment;
    // Classes start at 4096 and double: 5000 bytes are raised to 5120 and get 8192, while 4096
    // stays 4096.
    std::size_t lengthClass = 4096;
    while (lengthClass < raised)
        lengthClass *= 2;
    return lengthClass;
}

std::optional<PooledBuffer> GpuBufferPool::makeBuffer(const void* bytes, std::size_t length)
{
    if (length == 0)
        return std::nullopt;
    const std::optional<PooledBuffer> buffer = dequeue(alignedLength(length));
    if (!buffer)
        return std::nullopt;
    // A reused buffer keeps old bytes past `length`, so a draw has to limit itself to its own
    // count.
    device_.fill(buffer->id, 0, bytes, length);
    frameBuffers_.push_back(*buffer);
    return buffer;
}

std::optional<PooledBuffer> GpuBufferPool::makeBuffer(std::span<const std::span<const std::byte>> parts)
{
    std::size_t length = 0;
    for (const std::span<const std::byte>& part : parts)
        length += part.size();
    if (length == 0)
        return std::nullopt;
    const std::optional<PooledBuffer> buffer = dequeue(alignedLength(length));
    if (!buffer)
        return std::nullopt;
    std::size_t offset = 0;
    for (const std::span<const std::byte>& part : parts) {
        if (!part.empty())
            device_.fill(buffer->id, offset, part.data(), part.size());
        offset += part.size();
    }
    frameBuffers_.push_back(*buffer);
    return buffer;
}

std::optional<PooledBuffer> GpuBufferPool::dequeue(std::size_t length)
{
    {
        std::lock_guard guard(lock_);
        if (auto found = available_.find(length); found != available_.end() && !found->second.empty()) {
            const PooledBuffer buffer = found->second.back();
            found->second.pop_back();
            return buffer;
        }
    }
    // Never made under the lock: a completion on another thread would wait for the driver.
    const GLuint id = device_.create(length);
    if (!id)
        return std::nullopt;
    ++created_;
    std::lock_guard guard(lock_);
    owned_.insert(id);
    return PooledBuffer{id, length};
}

void GpuBufferPool::beginFrame()
{
    frameBuffers_.clear();
    std::vector<PooledBuffer> dropped;
    {
        std::lock_guard guard(lock_);
        dropped.swap(dropped_);
    }
    for (const PooledBuffer& buffer : dropped) {
        device_.destroy(buffer.id);
        std::lock_guard guard(lock_);
        owned_.erase(buffer.id);
    }
}

std::function<void()> GpuBufferPool::commit(const std::shared_ptr<GpuBufferPool>& self)
{
    if (frameBuffers_.empty())
        return {};
    // The list is copied because the next beginFrame clears frameBuffers_, possibly before the GPU
    // is done with this frame.
    return [pool = std::weak_ptr<GpuBufferPool>(self), buffers = frameBuffers_] {
        if (const auto alive = pool.lock())
            alive->recycle(buffers);
    };
}

void GpuBufferPool::recycle(const std::vector<PooledBuffer>& buffers)
{
    std::lock_guard guard(lock_);
    for (const PooledBuffer& buffer : buffers) {
        std::vector<PooledBuffer>& free = available_[buffer.length];
        // With none free, six returned buffers of one class leave four here and two for the next
        // beginFrame, since deleting needs the context, which this thread may lack.
        if (free.size() < maxBuffersPerSize)
            free.push_back(buffer);
        else
            dropped_.push_back(buffer);
    }
}

std::size_t GpuBufferPool::freeCount(std::size_t lengthClass) const
{
    std::lock_guard guard(lock_);
    const auto found = available_.find(lengthClass);
    return found == available_.end() ? 0 : found->second.size();
}

} // namespace tervex
