#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

// Image data handed over out of band: the payload names a file, a temporary file (removed once
// read) or a POSIX shared memory object (unlinked once opened). The reads block the caller.

struct KittyMediaResult {
    std::optional<KittyGraphicsPayload> payload;
    std::optional<std::string> errorMessage;
};

// A file, temporary file or shared memory object (key t "f", "t" or "s").
bool kittyIsOutOfBand(const KittyGraphicsControl& control);
// The image of a transmission by its medium (key t): direct data, a file, a temporary file or
// shared memory; out-of-band media only when `outOfBandAllowed`.
KittyMediaResult loadKittyMedia(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload, bool outOfBandAllowed);
KittyMediaResult loadKittyFilePayload(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload, bool temporary);
KittyMediaResult loadKittySharedMemoryPayload(const KittyGraphicsControl& control, std::span<const std::uint8_t> base64Payload);

std::optional<std::string> resolveKittyRealPath(const std::string& path);
bool isKittySafePath(const std::string& path);
bool isKittyTempPath(const std::string& path);
// Reads a regular file from `offset`, at most `size` bytes (0 for all), when it begins with
// `requiredStart`.
std::optional<std::vector<std::uint8_t>> readKittyFileData(const std::string& path, std::int64_t offset, std::int64_t size,
    bool deleteAfterRead, std::span<const std::uint8_t> requiredStart = {});
std::optional<std::int64_t> kittyExpectedDataSize(const KittyGraphicsControl& control);
std::optional<std::vector<std::uint8_t>> readKittySharedMemory(const std::string& name, std::optional<std::int64_t> expectedSize,
    std::int64_t offset, std::int64_t size);

} // namespace tervex
