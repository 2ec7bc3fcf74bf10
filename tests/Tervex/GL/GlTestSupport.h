#pragma once

#include "peers/TestLimits.h"

#include <Tervex/GL/GpuTerminalSurface.h>

#include <QFont>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// DejaVu Sans Mono loaded from its file, so that metrics do not depend on the desktop's fonts.
QFont glTestFont(double pointSize = 12);

// Why no GL 3.3 context can be had in this process, or nothing when one can.
std::optional<std::string> glUnavailableReason();

// Runs the event loop until `done` holds or the time is up; the last answer of `done`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kelvo::test::liveWaitLimit);

// Surface options that ask for the GPU, as a user's stored preference does: the tests draw on
// Mesa's software rasteriser. TERVEX_TEST_GL_PRESENTATION=composed asks for frames composed by Qt.
tervex::GpuTerminalSurface::Options askedForGpu();
