/*
 * Encodes and decodes the big-endian fields of SFTP packets and carries incoming packets from the
 * channel to the session. Channel bytes enter the framer, which cuts them at their length prefixes
 * and pushes whole packets to the queue, where a coroutine awaits them. The queue's state is
 * shared between threads under its mutex, while writer, reader and framer hold no lock. Malformed
 * input ends in invalidResponse, thrown by the reader or passed on through the queue.
 */
#include <KelvoCore/SSH/KelvoSFTPPacket.h>

#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/Support/KelvoUnicode.h>
#include <Tervex/Support/UTF8.h>

#include <algorithm>
#include <utility>

namespace kelvo {

SFTPWriter& SFTPWriter::byte(std::uint8_t value)
{
    data_.push_back(static_cast<char>(value));
    return *this;
}

SFTPWriter& SFTPWriter::uint32(std::uint32_t value)
{
    // Highest byte first: 65536 goes out as 00 01 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) {
        data_.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
}

SFTPWriter& SFTPWriter::uint64(std::uint64_t value)
{
    uint32(static_cast<std::uint32_t>(value >> 32));
    return uint32(static_cast<std::uint32_t>(value));
}

SFTPWriter& SFTPWriter::string(std::string_view bytes)
{
    uint32(static_cast<std::uint32_t>(bytes.size()));
    data_.append(bytes);
    return *this;
}

void SFTPReader::need(std::size_t count) const
{
    // Compares with what is left instead of adding to offset_, so a huge count from the server
    // cannot wrap the sum. This relies on offset_ never passing the end.
    if (data_.size() - offset_ < count) {
        throw KelvoSFTPError::invalidResponse();
    }
}

std::uint8_t SFTPReader::byte()
{
    need(1);
    return static_cast<std::uint8_t>(data_[offset_++]);
}

std::uint32_t SFTPReader::uint32()
{
    need(4);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the cast to unsigned, a byte of 0x80 or more could sign-extend and overwrite the
        // higher bits.
        value = (value << 8) | static_cast<std::uint8_t>(data_[offset_++]);
    }
    return value;
}

std::uint64_t SFTPReader::uint64()
{
    // A statement of its own, because the operands of | have no fixed evaluation order and the
    // high half must be read first.
    std::uint64_t high = uint32();
    return (high << 32) | uint32();
}

std::string SFTPReader::string()
{
    std::uint32_t count = uint32();
    need(count);
    std::string bytes(data_.substr(offset_, count));
    offset_ += count;
    return bytes;
}

// The view is valid only as long as the data the reader was built on.
std::string_view SFTPReader::bytes()
{
    std::uint32_t count = uint32();
    need(count);
    std::string_view bytes = data_.substr(offset_, count);
    offset_ += count;
    return bytes;
}

std::string SFTPReader::text()
{
    return tervex::utf8::replacingInvalid(string());
}

void SFTPPacketQueue::push(std::string packet)
{
    std::unique_lock lock(mutex_);
    if (auto waiter = std::move(waiter_)) {
        // Unlocked before resuming, as the reader may call next() again and need the mutex.
        lock.unlock();
        waiter->resumeReturning(std::move(packet));
        return;
    }
    packets_.push_back(std::move(packet));
}

void SFTPPacketQueue::finish(std::exception_ptr error)
{
    if (!error) {
        error = std::make_exception_ptr(KelvoSFTPError::invalidResponse());
    }
    std::unique_lock lock(mutex_);
    terminalError_ = error;
    if (auto waiter = std::move(waiter_)) {
        lock.unlock();
        waiter->resumeThrowing(error);
    }
}

void SFTPPacketQueue::expire(std::exception_ptr error)
{
    std::unique_lock lock(mutex_);
    auto waiter = std::move(waiter_);
    // With no reader waiting, a packet won the race against the expiry, so the stream stays
    // usable.
    if (!waiter) {
        return;
    }
    terminalError_ = error;
    lock.unlock();
    waiter->resumeThrowing(error);
}

asio::awaitable<std::string> SFTPPacketQueue::next()
{
    std::shared_ptr<OneShotContinuation<std::string>> waiter;
    {
        std::lock_guard lock(mutex_);
        // Packets come before the error, so those queued ahead of the end are still delivered.
        if (!packets_.empty()) {
            std::string packet = std::move(packets_.front());
            packets_.pop_front();
            co_return packet;
        }
        if (terminalError_) {
            std::rethrow_exception(terminalError_);
        }
        // There is one waiter slot, so only one caller may wait at a time.
        waiter = std::make_shared<OneShotContinuation<std::string>>();
        waiter_ = waiter;
    }
    co_return co_await waiter->value();
}

bool SFTPInboundFramer::receive(std::string_view bytes)
{
    if (failed_) {
        return false;
    }
    while (!bytes.empty()) {
        // Zero means the length field is still incomplete; a real length is never 0, as that is
        // rejected below. If 00 00 arrives, then 00 05, header_ keeps two bytes between calls and
        // the length becomes 5.
        if (packetLength_ == 0) {
            const std::size_t taken = std::min(bytes.size(), 4 - header_.size());
            header_.append(bytes.substr(0, taken));
            bytes.remove_prefix(taken);
            if (header_.size() < 4) {
                break;
            }
            const std::uint32_t length = SFTPReader(header_).uint32();
            header_.clear();
            if (length < 1 || length > sftp::maximumPacketLength) {
                failed_ = true;
                packet_ = {};
                queue_->finish();
                return false;
            }
            packetLength_ = length;
            packet_.reserve(length);
        }
        // Takes only what this packet lacks; the remainder starts the next header.
        const std::size_t taken = std::min(bytes.size(), packetLength_ - packet_.size());
        packet_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (packet_.size() == packetLength_) {
            queue_->push(std::exchange(packet_, {}));
            packetLength_ = 0;
        }
    }
    return true;
}

} // namespace kelvo
