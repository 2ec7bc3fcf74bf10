#pragma once

#include <functional>
#include <string_view>

namespace tervex {

// The engine's diagnostic lines (unsupported sequences, refused edits, traces asked for by the
// environment) for code that has no terminal's log at hand. They go to standard output until a
// host installs a sink, as the view does for its logging category. Safe from any thread.
using DiagnosticSink = std::function<void(std::string_view line)>;

void setDiagnosticSink(DiagnosticSink sink);
void writeDiagnostic(std::string_view line);

} // namespace tervex
