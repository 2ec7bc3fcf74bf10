/*
 * Turns the timing of the last drawn frame into one due time, which the queries compare with now.
 */
#include <Tervex/Qt/Drawing/FramePacer.h>

#include <algorithm>

namespace tervex {

void FramePacer::frameDrawn(Clock::time_point began, Clock::time_point ended)
{
    ended = std::max(began, ended);
    const auto cost = ended - began;
    const auto paced = std::max(began + displayFrame, ended + restPerDrawing * cost);
    // A 40 ms frame rests 80 ms; a 70 ms one would rest 140 ms, so the cap makes it 100 ms.
    due_ = std::min(paced, ended + std::max<Clock::duration>(longestRest, cost));
}

bool FramePacer::frameDue(Clock::time_point now) const
{
    return !due_ || now >= *due_;
}

std::chrono::nanoseconds FramePacer::waitFor(Clock::time_point now, std::chrono::nanoseconds least) const
{
    return frameDue(now) ? least : std::max(least, std::chrono::nanoseconds(*due_ - now));
}

} // namespace tervex
