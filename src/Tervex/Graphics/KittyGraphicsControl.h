#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace tervex {

// The control keys of one kitty graphics command, with their defaults filled in.
struct KittyGraphicsControl {
    char action = 't';
    std::int64_t suppressResponses = 0;
    std::int64_t format = 32;
    char transmission = 'd';
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t cropX = 0;
    std::int64_t cropY = 0;
    std::int64_t cropWidth = 0;
    std::int64_t cropHeight = 0;
    std::int64_t dataSize = 0;
    std::int64_t dataOffset = 0;
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> imageNumber;
    std::optional<std::uint32_t> placementId;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    std::int64_t offsetH = 0;
    std::int64_t offsetV = 0;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
    std::int64_t unicodePlaceholder = 0;
    std::int64_t zIndex = 0;
    std::int64_t more = 0;
    std::optional<char> compression;
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t cursorPolicy = 0;
    std::optional<char> deleteMode;
};

// Splits the bytes after "G" into the control keys (before the first ';') and the payload
// (everything after it). Never fails: unreadable keys keep their defaults.
std::pair<KittyGraphicsControl, std::span<const std::uint8_t>> parseKittyGraphicsControl(std::span<const std::uint8_t> content);

} // namespace tervex
