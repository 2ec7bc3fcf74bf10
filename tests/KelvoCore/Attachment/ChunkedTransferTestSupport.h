#pragma once

// Cuts encoded messages into the chunks a Kelvo host would send.

#include <openssl/sha.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

inline std::string sha256Of(const std::string& bytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

inline std::string transferID(char fill)
{
    return std::string(16, fill);
}

// `count` chunks of nearly equal slices of `payload`, each repeating its size and digest.
template <class Chunk>
std::vector<Chunk> chunksOf(const std::string& payload, std::uint32_t count, const std::string& id = transferID('t'))
{
    std::vector<Chunk> chunks;
    const std::string digest = sha256Of(payload);
    const std::size_t slice = (payload.size() + count - 1) / count;
    for (std::uint32_t index = 0; index < count; ++index) {
        Chunk chunk;
        chunk.set_transfer_id(id);
        chunk.set_chunk_index(index);
        chunk.set_chunk_count(count);
        chunk.set_total_size(static_cast<std::uint32_t>(payload.size()));
        chunk.set_sha256(digest);
        const std::size_t begin = std::min(payload.size(), index * slice);
        chunk.set_data(payload.substr(begin, slice));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

} // namespace kelvo::test
