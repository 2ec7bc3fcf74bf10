#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Collects one chunked transfer at a time and hands back its joined payload once the size
// and SHA-256 that every chunk repeats are met. Nothing beyond the declared size, which is
// checked against the limit first, is ever held.
class KelvoChunkedTransfer {
public:
    // The refusal of each check, in the order the checks run.
    struct Texts {
        const char* transferID;
        const char* digest;
        const char* tooLarge;
        const char* chunkRange;
        const char* notStartedAtZero;
        const char* inconsistent;
        const char* exceededSize;
        const char* sizeMismatch;
        const char* digestMismatch;
    };

    struct Chunk {
        std::string_view transferID;
        std::uint32_t chunkIndex;
        std::uint32_t chunkCount;
        std::uint32_t totalSize;
        std::string_view sha256;
        std::string_view data;
    };

    KelvoChunkedTransfer(const Texts& texts, std::int64_t maximumTotalSize, std::uint32_t maximumChunkCount);

    // Absent while the transfer is incomplete. A refused chunk leaves the transfer as it was
    // (a first chunk that passed its own checks still starts one); the last chunk ends the
    // transfer whatever its outcome. Throws KelvoTerminalStateChunkError.
    std::optional<std::string> append(const Chunk& chunk);

    template <class ChunkMessage>
    std::optional<std::string> append(const ChunkMessage& chunk)
    {
        return append(Chunk{chunk.transfer_id(), chunk.chunk_index(), chunk.chunk_count(), chunk.total_size(),
            chunk.sha256(), chunk.data()});
    }

private:
    void start(const Chunk& chunk);
    std::string finish();
    void reset();

    const Texts* texts_;
    std::int64_t maximumTotalSize_;
    std::uint32_t maximumChunkCount_;

    std::optional<std::string> transferID_;
    std::uint32_t expectedIndex_ = 0;
    std::uint32_t chunkCount_ = 0;
    std::int64_t totalSize_ = 0;
    std::string digest_;
    std::string payload_;
};

} // namespace kelvo
