/*
 * Keeps weak references to drawn pictures by image id, dropping expired ones during visits and in
 * occasional full sweeps.
 */
#include <Tervex/Qt/Images/KittyPictures.h>

#include <algorithm>

namespace tervex {

// Forgetting what is gone each time the count doubles keeps adding cheap and the table within
// twice what rows still carry.
void KittyPictures::add(std::uint32_t imageId, Placed placed)
{
    byImage_[imageId].push_back(std::move(placed));
    if (++count_ < sweepAt_)
        return;
    forgetGone();
    // If 200 entries survive a sweep the next comes at 400; if 100 survive, the minimum of 256
    // applies.
    sweepAt_ = std::max(minimumSweep, 2 * count_);
}

void KittyPictures::forEach(std::uint32_t imageId, const std::function<void(ViewImagePicture&, const Placed&)>& visit)
{
    const auto found = byImage_.find(imageId);
    if (found == byImage_.end())
        return;
    std::vector<Placed>& placements = found->second;
    // The list's old size is taken out and its new size put back, so the total stays exact without
    // a full recount.
    count_ -= placements.size();
    std::erase_if(placements, [](const Placed& placed) { return placed.picture.expired(); });
    count_ += placements.size();
    for (const Placed& placed : placements) {
        // The lock keeps the picture alive during the visit. The visitor must not call add, which
        // could invalidate this list or iterator.
        if (const auto picture = placed.picture.lock())
            visit(*picture, placed);
    }
    if (placements.empty())
        byImage_.erase(found);
}

void KittyPictures::forgetGone()
{
    count_ = 0;
    for (auto it = byImage_.begin(); it != byImage_.end();) {
        std::erase_if(it->second, [](const Placed& placed) { return placed.picture.expired(); });
        count_ += it->second.size();
        it = it->second.empty() ? byImage_.erase(it) : std::next(it);
    }
}

} // namespace tervex
