#pragma once

#include <Tervex/Screen/CharData.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tervex {

// Unicode placeholders of virtual kitty placements: the character U+10EEEE, its foreground
// colour naming the image, its underline colour the placement, and combining marks after it
// naming the row, the column and the image id's high byte.
struct KittyPlaceholder {
    static constexpr std::uint32_t baseScalar = 0x10EEEE;
    // The marks that encode the numbers 0 to 296, in ascending order.
    static const std::vector<std::uint32_t>& diacritics();
    static const std::unordered_map<std::uint32_t, std::int64_t>& diacriticIndex();
};

struct KittyPlaceholderCell {
    std::int64_t row = 0;
    std::int64_t col = 0;
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::int64_t placeholderRow = 0;
    std::int64_t placeholderCol = 0;
    std::int64_t msb = 0;

    friend bool operator==(const KittyPlaceholderCell&, const KittyPlaceholderCell&) = default;
};

struct KittyPlaceholderDecoder {
    // `previous` is the placeholder cell decoded last on the same row, with its attribute.
    static std::optional<KittyPlaceholderCell> decode(const std::u32string& character, const Attribute& attribute, std::int64_t row,
        std::int64_t col, const std::optional<KittyPlaceholderCell>& previous, const std::optional<Attribute>& previousAttribute);

private:
    static std::optional<std::uint32_t> colorToId(const std::optional<Attribute::Color>& color);
};

// The piece of a placement's image that a run of placeholder cells shows, in pixels.
struct KittyPlaceholderRenderPlacement {
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::int64_t sourceX = 0;
    std::int64_t sourceY = 0;
    std::int64_t sourceWidth = 0;
    std::int64_t sourceHeight = 0;
    std::int64_t destWidth = 0;
    std::int64_t destHeight = 0;

    friend bool operator==(const KittyPlaceholderRenderPlacement&, const KittyPlaceholderRenderPlacement&) = default;

    // The image is fitted whole and centred in the placement's cells; `col`, `row`, `width`
    // and `height` are the run in the placement's grid of cells.
    static std::optional<KittyPlaceholderRenderPlacement> compute(std::pair<double, double> imageSize, std::int64_t placementCols,
        std::int64_t placementRows, std::pair<double, double> cellSize, std::int64_t col, std::int64_t row, std::int64_t width,
        std::int64_t height);
};

} // namespace tervex
