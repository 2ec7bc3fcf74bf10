/*
 * Holds back the next frame by the cost of the last one.
 */
#include <Tervex/Qt/Drawing/FramePacing.h>

#include <algorithm>

namespace tervex {

void FramePacing::drawn(Clock::time_point began, Clock::time_point ended)
{
    lastCost_ = std::max(Clock::duration::zero(), ended - began);
    lastEnded_ = ended;
}

FramePacing::Clock::duration FramePacing::holdAt(Clock::time_point now) const
{
    if (lastCost_ <= displayInterval)
        return Clock::duration::zero();
    // After a 50 ms frame, a request 20 ms past its end waits 30 ms.
    return std::max(Clock::duration::zero(), lastEnded_ + lastCost_ - now);
}

} // namespace tervex
