#pragma once

#include <QString>

#include <optional>
#include <string>

namespace tervex {

// Asks which GL renderer this machine has in a short-lived child process, so that where GL
// draws on the CPU and views draw with QPainter, the GL driver is never loaded into the
// application (and never kept there). The child is the application itself, started with
// `argument`; its `main` answers it through `runIfAsked` before anything else.
class GpuRendererProbe {
public:
    static constexpr const char* argument = "--tervex-gl-probe";

    // Where `argv` asks for the probe: makes a GUI application, writes the renderer's name and
    // answers the exit status for `main` to return. None otherwise.
    static std::optional<int> runIfAsked(int argc, char** argv);
    // From now on `childRendererName()` asks `program`, run with `argument`.
    static void useChildProcess(const QString& program);
    // The renderer's name as the child read it, empty where it made no context or did not
    // answer; none where no child process is used. Asked once.
    static std::optional<std::string> childRendererName();
    // The name in the child's output; empty where the output holds none.
    static std::string parseAnswer(const QByteArray& output);
};

} // namespace tervex
