/*
 * Turns renderer failures into readable messages and decides whether a failed GPU renderer is
 * replaced or given up for Core Graphics.
 */
#include <Tervex/Qt/FrameRenderer.h>

namespace tervex {

namespace {

// The detail is added only for kinds whose message ends in a colon; for the others it is dropped.
std::string describe(MetalError::Kind kind, const std::string& detail)
{
    using Kind = MetalError::Kind;
    switch (kind) {
    case Kind::shaderLibraryLoadFailed:
        return "Failed to load Metal library: " + detail;
    case Kind::shaderFunctionMissing:
        return "Metal library missing required function: " + detail;
    case Kind::shaderSourceMissing:
        return "Failed to load Metal shader source: " + detail;
    case Kind::shaderCompilationFailed:
        return "Failed to compile Metal shader source: " + detail;
    case Kind::pipelineCreationFailed:
        return "Failed to create Metal pipeline: " + detail;
    case Kind::metalKitUnavailable:
        return "MetalKit is unavailable.";
    case Kind::deviceUnavailable:
        return "No Metal device is available.";
    case Kind::commandQueueUnavailable:
        return "Failed to create Metal command queue.";
    case Kind::atlasUnavailable:
        return "Failed to create the glyph atlas.";
    case Kind::shaderLibraryMissing:
        return "Failed to locate a Metal library in bundle resources.";
    case Kind::samplerUnavailable:
        return "Failed to create Metal sampler state.";
    }
    // Reached only by a value outside the listed kinds, which gives an empty message.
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
    // A replacement at 100 makes a call at 120 fall back, while one at 130 replaces again, as the
    // gap is no longer below 30. Falling back leaves the stored time alone, so repeated failures
    // do not extend the wait. The first call always replaces.
    if (lastReplacementAt && now - *lastReplacementAt < 30.0)
        return Action::fallBackToCoreGraphics;
    lastReplacementAt = now;
    return Action::replaceMetal;
}

} // namespace tervex
