/*
 * Words the errors a renderer reports and decides what follows when one fails. The error kinds
 * carry Metal names, but their messages speak of OpenGL. The recovery policy keeps only the time
 * of its last replacement and measures each later call against it.
 */
#include <Tervex/Qt/Drawing/FrameRenderer.h>

namespace tervex {

namespace {

std::string describe(MetalError::Kind kind, const std::string& detail)
{
    using Kind = MetalError::Kind;
    switch (kind) {
    case Kind::shaderLibraryLoadFailed:
        return "Failed to load the OpenGL shader library: " + detail;
    case Kind::shaderFunctionMissing:
        return "OpenGL shader library missing required function: " + detail;
    case Kind::shaderSourceMissing:
        return "Failed to load OpenGL shader source: " + detail;
    case Kind::shaderCompilationFailed:
        return "Failed to compile OpenGL shader source: " + detail;
    case Kind::pipelineCreationFailed:
        return "Failed to create OpenGL program: " + detail;
    case Kind::metalKitUnavailable:
        return "OpenGL is unavailable.";
    case Kind::deviceUnavailable:
        // An empty detail gets its own wording, so the message does not end in a bare colon.
        return detail.empty() ? "No OpenGL 3.3 device is available." : "No OpenGL 3.3 GPU is available: " + detail;
    case Kind::commandQueueUnavailable:
        return "Failed to create the OpenGL context.";
    case Kind::atlasUnavailable:
        return "Failed to create the glyph atlas.";
    case Kind::shaderLibraryMissing:
        return "Failed to locate the OpenGL shader sources.";
    case Kind::samplerUnavailable:
        return "Failed to create the OpenGL sampler.";
    }
    // With no default label above, compilers can warn when a new kind lacks a message.
    return {};
}

} // namespace

MetalError::MetalError(Kind kind, const std::string& detail)
    : std::runtime_error(describe(kind, detail))
    , kind_(kind)
{
}

MetalAutomaticRecoveryPolicy::Action MetalAutomaticRecoveryPolicy::action(double now)
{
    // Falling back leaves the stored time alone: after a replacement at 100 s, a call at 129 s
    // falls back and one at 130 s replaces again.
    if (lastReplacementAt && now - *lastReplacementAt < 30.0)
        return Action::fallBackToCoreGraphics;
    lastReplacementAt = now;
    return Action::replaceMetal;
}

} // namespace tervex
