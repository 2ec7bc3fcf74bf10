#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Search/SelectionService.h>

#include <algorithm>

namespace tervex {

void Terminal::registerSelection(SelectionService& selection)
{
    std::erase_if(selections_, [](const auto& slot) { return *slot == nullptr; });
    if (std::none_of(selections_.begin(), selections_.end(), [&](const auto& slot) { return *slot == &selection; }))
        selections_.push_back(selection.handle());
}

void Terminal::selectionsAdjustForInPlaceScroll(std::int64_t top, std::int64_t bottom, std::int64_t lines)
{
    // By index: a delegate told of the change may register another selection.
    for (std::size_t i = 0; i < selections_.size(); ++i) {
        auto slot = selections_[i];
        if (SelectionService* selection = *slot)
            selection->adjustForInPlaceScroll(top, bottom, lines);
    }
}

void Terminal::selectionsInvalidateForColumnRestrictedScroll(std::int64_t top, std::int64_t bottom, std::int64_t left,
    std::int64_t right)
{
    // By index: a delegate told of the change may register another selection.
    for (std::size_t i = 0; i < selections_.size(); ++i) {
        auto slot = selections_[i];
        if (SelectionService* selection = *slot)
            selection->invalidateForColumnRestrictedScroll(top, bottom, left, right);
    }
}

void Terminal::selectionsFollowTrimmedScrollback(std::int64_t linesBefore)
{
    // Selections cover the display buffer; the alternate screen has no scrollback to lose.
    std::int64_t dropped = linesBefore - normalBuffer->lines().count();
    if (dropped > 0 && buffer == normalBuffer.get())
        selectionsAdjustForInPlaceScroll(0, linesBefore - 1, dropped);
}

} // namespace tervex
