#pragma once

// The graphics folder: kitty graphics (image store, transmission media, placements, placeholders)
// and sixel images.

#include <Tervex/Graphics/KittyGraphicsControl.h>
#include <Tervex/Screen/TerminalImage.h>
#include <Tervex/Terminal/OscPayloads.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tervex {

// Bounds of everything a program can make the terminal hold for the kitty graphics protocol.
inline constexpr std::int64_t kittyMaxImageBytes = 419430400;
inline constexpr std::int64_t kittyMaxImageDimension = 10000;
inline constexpr std::int64_t kittyMaxImageCacheBytes = 4294967296;
// Placements a terminal keeps, the oldest given up first, and how many parents a new relative
// placement may stand on.
inline constexpr std::size_t kittyMaxPlacementRecords = std::size_t(1) << 17;
inline constexpr std::int64_t kittyMaxRelativeDepth = 64;

// The content of a stored image: an encoded PNG file, RGBA pixels (4 bytes a pixel, rows from
// the top), or compressed raw pixels kept packed (PackedBitmap.h), inflated only where they are
// drawn. The bytes are shared, never changed, so images and displays copy the handle only.
struct KittyGraphicsPayload {
    enum class Case : std::uint8_t { png,
        rgba,
        packed };

    Case kind = Case::png;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::int64_t width = 0; // rgba and packed only
    std::int64_t height = 0; // rgba and packed only

    static KittyGraphicsPayload png(std::vector<std::uint8_t> data)
    {
        return {Case::png, std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), 0, 0};
    }
    static KittyGraphicsPayload rgba(std::vector<std::uint8_t> pixels, std::int64_t width, std::int64_t height)
    {
        return {Case::rgba, std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels)), width, height};
    }
    static KittyGraphicsPayload packed(std::vector<std::uint8_t> bytes, std::int64_t width, std::int64_t height)
    {
        return {Case::packed, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), width, height};
    }
    bool isPng() const { return kind == Case::png; }
    bool isPacked() const { return kind == Case::packed; }
    const std::vector<std::uint8_t>& data() const { return *bytes; }
};

struct KittyGraphicsImage {
    KittyGraphicsPayload payload;
    std::int64_t byteSize = 0;
    std::uint64_t lastAccessTick = 0;
};

// A chunked transfer that has not ended. One that grew past what any image can decode from is
// kept as `overflowed`, without its bytes, so that its remaining chunks are swallowed.
struct KittyGraphicsPending {
    KittyGraphicsControl control;
    std::vector<std::uint8_t> base64Payload;
    bool overflowed = false;
};

struct KittyPlacementKey {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;

    friend constexpr bool operator==(const KittyPlacementKey&, const KittyPlacementKey&) = default;
};

struct KittyPlacementKeyHash {
    std::size_t operator()(const KittyPlacementKey& key) const noexcept
    {
        return std::hash<std::uint64_t>{}(std::uint64_t(key.imageId) << 32 | key.placementId);
    }
};

using KittyPlacementKeySet = std::unordered_set<KittyPlacementKey, KittyPlacementKeyHash>;

// One placement on the grid of either buffer; `row` is a ring row of that buffer.
struct KittyPlacementRecord {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    std::int64_t parentOffsetH = 0;
    std::int64_t parentOffsetV = 0;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
    std::int64_t col = 0;
    std::int64_t row = 0;
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::int64_t zIndex = 0;
    bool isVirtual = false;
    bool isAlternateBuffer = false;
    // Looked for in its buffer and found on no row: stripes of a key come back only with a new
    // record, when it is placed again.
    bool drawnNowhere = false;
};

// The parameters of the display in progress, read by the view while it attaches the image.
struct KittyPlacementContext {
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> imageNumber;
    std::optional<std::uint32_t> placementId;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    std::int64_t parentOffsetH = 0;
    std::int64_t parentOffsetV = 0;
    std::int64_t zIndex = 0;
    ImageSizeRequest widthRequest;
    ImageSizeRequest heightRequest;
    bool preserveAspectRatio = true;
    std::int64_t cursorPolicy = 0;
    bool isRelative = false;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
};

// What every stripe of one drawn placement shares: its keys and where it was placed.
struct KittyStripePlacement {
    bool isKitty = false;
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> imageNumber;
    std::optional<std::uint32_t> placementId;
    std::int64_t zIndex = 0;
    std::int64_t col = 0;
    std::int64_t row = 0;
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
};

// The kind of line image a view attaches for a drawn kitty placement: one stripe per covered
// row. The engine finds a placement's stripes through their shared placement and moves them
// with it; a stripe keeps only what differs from its neighbours.
class KittyPlacementImage : public TerminalImage {
public:
    const KittyStripePlacement& kittyPlacement() const
    {
        static const KittyStripePlacement none;
        return placement_ ? *placement_ : none;
    }
    // Shared by the stripes of one placement, never changed: a move gives its stripes another.
    void setKittyPlacement(std::shared_ptr<const KittyStripePlacement> placement) { placement_ = std::move(placement); }
    const std::shared_ptr<const KittyStripePlacement>& sharedKittyPlacement() const { return placement_; }

    bool kittyIsKitty() const { return kittyPlacement().isKitty; }
    std::optional<std::uint32_t> kittyImageId() const { return kittyPlacement().imageId; }
    std::optional<std::uint32_t> kittyImageNumber() const { return kittyPlacement().imageNumber; }
    std::optional<std::uint32_t> kittyPlacementId() const { return kittyPlacement().placementId; }
    std::int64_t kittyZIndex() const { return kittyPlacement().zIndex; }
    std::int64_t kittyCol() const { return kittyPlacement().col; }
    std::int64_t kittyRow() const { return kittyPlacement().row; }
    std::int64_t kittyCols() const { return kittyPlacement().cols; }
    std::int64_t kittyRows() const { return kittyPlacement().rows; }
    std::int64_t kittyPixelOffsetX() const { return kittyPlacement().pixelOffsetX; }
    std::int64_t kittyPixelOffsetY() const { return kittyPlacement().pixelOffsetY; }

    std::optional<KittyPlacementKey> kittyKey() const
    {
        const KittyStripePlacement& placement = kittyPlacement();
        if (!placement.imageId || !placement.placementId)
            return std::nullopt;
        return KittyPlacementKey{*placement.imageId, *placement.placementId};
    }

private:
    std::shared_ptr<const KittyStripePlacement> placement_;
};

// The kitty graphics store of one terminal.
struct KittyGraphicsState {
    std::unordered_map<std::uint32_t, KittyGraphicsImage> imagesById;
    std::unordered_map<std::uint32_t, std::uint32_t> imageNumbers;
    std::uint32_t nextImageId = 1;
    std::uint32_t nextPlacementId = 1;
    std::optional<KittyGraphicsPending> pending;
    std::unordered_map<KittyPlacementKey, KittyPlacementRecord, KittyPlacementKeyHash> placementsByKey;
    std::int64_t totalImageBytes = 0;
    std::uint64_t nextImageAccessTick = 1;
};

} // namespace tervex
