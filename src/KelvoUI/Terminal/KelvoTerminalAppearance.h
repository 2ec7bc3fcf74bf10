#pragma once

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>

#include <Tervex/Qt/View/TerminalView.h>

namespace kelvo {

// Gives a terminal view the preferences' font.
void applyTerminalFont(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view);
// Switches a terminal view's GPU drawing on or off as the preferences say. On, the view keeps
// drawing with QPainter where the GPU path cannot be had or has fallen back.
void applyTerminalRendering(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view);
// While held, views that would switch the GPU on keep drawing with QPainter, and switch when it is
// released: starting GL (on a software rasteriser its threads and compiler) stays off the way to
// the application's first frame.
void holdGpuRendering();
void releaseGpuRendering();
bool gpuRenderingHeld();
// Gives a terminal view the preferences' font, every colour of their theme and their drawing path.
void applyTerminalPreferences(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view);
// Applies the preferences now and again on every change to them, for as long as the view lives.
void followTerminalPreferences(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view);
// The font a terminal view is made with, before the preferences' font replaces it.
QFont initialTerminalFont();

} // namespace kelvo
