#pragma once

#include <Tervex/Qt/Images/ViewImage.h>

#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tervex {

// The pictures of drawn kitty placements by image id, with how each was placed, so that an image
// sent again under its id can be shown anew in every placement of it. Holds them weakly: a
// picture lives as long as rows carry it, and those gone are forgotten as more are added.
class KittyPictures {
public:
    struct Placed {
        std::weak_ptr<ViewImagePicture> picture;
        // Where the placement draws, in points from its first cell, and whether the image is
        // fitted into it with its proportions rather than stretched over it.
        QRectF area;
        bool fitted = false;
        // The part of the image shown; none for all of it.
        std::optional<PixelRect> crop;
    };

    void add(std::uint32_t imageId, Placed placed);
    // Visits the pictures of `imageId` that are still shown somewhere.
    void forEach(std::uint32_t imageId, const std::function<void(ViewImagePicture&, const Placed&)>& visit);
    std::size_t size() const { return count_; }

private:
    void forgetGone();

    std::unordered_map<std::uint32_t, std::vector<Placed>> byImage_;
    std::size_t count_ = 0;
    std::size_t sweepAt_ = minimumSweep;
    static constexpr std::size_t minimumSweep = 256;
};

} // namespace tervex
