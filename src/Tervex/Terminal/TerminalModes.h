/*
 * Describes the mouse, wheel, conformance and progress states of a terminal as small enums, with
 * pure functions that turn a mouse mode into the kinds of events to report and choose where a
 * wheel turn goes.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace tervex {

enum class MouseMode { off,
    x10,
    vt200,
    buttonEventTracking,
    anyEvent };

inline bool sendButtonPress(MouseMode mode) { return mode != MouseMode::off; }
// The x10 mode reports presses alone, so releases, and modifiers through sendsModifiers, start
// with vt200.
inline bool sendButtonRelease(MouseMode mode) { return mode != MouseMode::off && mode != MouseMode::x10; }
inline bool sendButtonTracking(MouseMode mode) { return mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent; }
inline bool sendMotionEvent(MouseMode mode) { return mode == MouseMode::anyEvent; }
inline bool sendsModifiers(MouseMode mode) { return sendButtonRelease(mode); }

enum class MouseProtocolEncoding { x10,
    utf8,
    sgr,
    urxvt,
    sgrPixel };

enum class WheelInputRoute { mouseReport,
    applicationCursor,
    localHistory,
    suppressed };

// Mouse reporting comes first on either screen. Without it the normal screen scrolls its history,
// and only the alternate screen looks at alternateScrollMode.
inline WheelInputRoute wheelInputRoute(bool mouseReportingAllowed, MouseMode mode, bool alternateScreen, bool alternateScrollMode)
{
    if (mouseReportingAllowed && mode != MouseMode::off)
        return WheelInputRoute::mouseReport;
    if (!alternateScreen)
        return WheelInputRoute::localHistory;
    return alternateScrollMode ? WheelInputRoute::applicationCursor : WheelInputRoute::suppressed;
}

enum class TerminalConformance { vt100,
    vt200,
    vt300,
    vt400,
    vt500 };

enum class ProgressReportState : std::int64_t { remove = 0,
    set = 1,
    error = 2,
    indeterminate = 3,
    pause = 4 };

inline std::optional<ProgressReportState> progressReportState(std::int64_t raw)
{
    // The range check keeps the cast to named values: 3 gives indeterminate, while -1 and 5 give
    // no value.
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<ProgressReportState>(raw);
}

struct ProgressReport {
    ProgressReportState state = ProgressReportState::remove;
    std::optional<std::uint8_t> progress;
    bool operator==(const ProgressReport&) const = default;
};

} // namespace tervex
