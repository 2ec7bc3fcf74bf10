#pragma once

#include <Tervex/Graphics/KittyGraphicsState.h>
#include <Tervex/Screen/CircularList.h>

namespace tervex {

// A line image that a kitty placement attached, or null for any other image.
inline const KittyPlacementImage* kittyImageOf(const TerminalImagePtr& image)
{
    auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get());
    return kitty && kitty->kittyIsKitty() ? kitty : nullptr;
}

// The images of a ring row without creating a row that was never made: a mark's image, or none.
inline std::span<const TerminalImagePtr> lineImages(const CircularBufferLineList& lines, std::int64_t index)
{
    return CircularBufferLineList::imagesOf(lines.getArray()[std::size_t(lines.debugGetCyclicIndex(index))]);
}

} // namespace tervex
