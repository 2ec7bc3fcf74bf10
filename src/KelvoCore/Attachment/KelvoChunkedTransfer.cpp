/*
 * Joins chunks that arrive in index order into one payload and releases it only after its length
 * and SHA-256 match what the chunks declared. append makes its checks, lets start fix the declared
 * values on chunk 0, and calls finish on the last chunk. With chunkCount 3, indexes 0 and 1 return
 * nothing and index 2 returns the payload or throws.
 */
#include <KelvoCore/Attachment/KelvoChunkedTransfer.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkError.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace kelvo {

namespace {

constexpr std::size_t transferIDBytes = 16;

void require(bool condition, const char* text)
{
    if (!condition) [[unlikely]] {
        throw KelvoTerminalStateChunkError::invalid(text);
    }
}

// Returns the raw 32 digest bytes, not hex, so the result compares directly with the bytes a chunk
// carries.
std::string sha256(std::string_view bytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
            EVP_sha256(), nullptr)
        != 1) {
        throw std::runtime_error("SHA-256 of a transfer failed");
    }
    return digest;
}

} // namespace

KelvoChunkedTransfer::KelvoChunkedTransfer(const Texts& texts, std::int64_t maximumTotalSize,
    std::uint32_t maximumChunkCount)
    : texts_(&texts)
    , maximumTotalSize_(maximumTotalSize)
    , maximumChunkCount_(maximumChunkCount)
{
}

std::optional<std::string> KelvoChunkedTransfer::append(const Chunk& chunk)
{
    require(chunk.transferID.size() == transferIDBytes, texts_->transferID);
    require(chunk.sha256.size() == SHA256_DIGEST_LENGTH, texts_->digest);
    // Checked before anything is reserved: a peer cannot make us hold more than the limit.
    require(chunk.totalSize <= maximumTotalSize_, texts_->tooLarge);
    require(chunk.chunkCount >= 1 && chunk.chunkCount <= maximumChunkCount_ && chunk.chunkIndex < chunk.chunkCount,
        texts_->chunkRange);
    // After a finished or failed transfer transferID_ is empty again, so the next chunk must have
    // index 0.
    if (!transferID_) {
        require(chunk.chunkIndex == 0, texts_->notStartedAtZero);
        start(chunk);
    }
    // These hold trivially for the chunk that has just started the transfer; for later ones they
    // refuse gaps, repeats and changed declarations.
    require(chunk.transferID == *transferID_ && chunk.chunkIndex == expectedIndex_ && chunk.chunkCount == chunkCount_ && chunk.totalSize == totalSize_ && chunk.sha256 == digest_,
        texts_->inconsistent);
    // Runs before the append, so payload_ and expectedIndex_ are unchanged when it throws.
    require(payload_.size() + chunk.data.size() <= static_cast<std::uint64_t>(totalSize_), texts_->exceededSize);

    payload_.append(chunk.data);
    ++expectedIndex_;
    if (expectedIndex_ < chunkCount_) {
        return std::nullopt;
    }
    return finish();
}

void KelvoChunkedTransfer::start(const Chunk& chunk)
{
    transferID_ = std::string(chunk.transferID);
    chunkCount_ = chunk.chunkCount;
    totalSize_ = chunk.totalSize;
    digest_ = std::string(chunk.sha256);
    payload_.clear();
    payload_.reserve(static_cast<std::size_t>(totalSize_));
}

std::string KelvoChunkedTransfer::finish()
{
    // The transfer ends here whatever the outcome.
    std::string payload = std::move(payload_);
    // Everything the last checks need moves into locals, because reset clears the members and must
    // run before a check can throw.
    const std::string digest = std::move(digest_);
    const std::int64_t totalSize = totalSize_;
    reset();
    require(static_cast<std::int64_t>(payload.size()) == totalSize, texts_->sizeMismatch);
    require(sha256(payload) == digest, texts_->digestMismatch);
    return payload;
}

void KelvoChunkedTransfer::reset()
{
    transferID_.reset();
    expectedIndex_ = 0;
    chunkCount_ = 0;
    totalSize_ = 0;
    digest_.clear();
    // Gives the buffer back rather than keeping up to the limit reserved while idle.
    payload_ = std::string();
}

} // namespace kelvo
