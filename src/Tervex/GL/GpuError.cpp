/*
 * Turns a failure kind and its payload into the message std::runtime_error carries, while the kind
 * itself stays readable through kind(). The text has to be ready before the base class is
 * constructed, so a free function that touches no member builds it.
 */
#include <Tervex/GL/GpuError.h>

namespace tervex {

namespace {

std::string describe(GpuError::Kind kind, const std::string& payload)
{
    using Kind = GpuError::Kind;
    switch (kind) {
    case Kind::shaderLibraryLoadFailed: return "Failed to load Metal library: " + payload;
    case Kind::shaderFunctionMissing: return "Metal library missing required function: " + payload;
    case Kind::shaderSourceMissing: return "Failed to load Metal shader source: " + payload;
    case Kind::shaderCompilationFailed: return "Failed to compile Metal shader source: " + payload;
    case Kind::pipelineCreationFailed: return "Failed to create Metal pipeline: " + payload;
    // From here on the payload is dropped: text passed with these four kinds never reaches the
    // message.
    case Kind::deviceUnavailable: return "No Metal device is available.";
    case Kind::commandQueueUnavailable: return "Failed to create Metal command queue.";
    case Kind::atlasUnavailable: return "Failed to create the glyph atlas.";
    case Kind::samplerUnavailable: return "Failed to create Metal sampler state.";
    }
    // Reached only by a value that no case names.
    return "GPU renderer failure";
}

} // namespace

GpuError::GpuError(Kind kind, const std::string& payload)
    : std::runtime_error(describe(kind, payload))
    , kind_(kind)
{
}

} // namespace tervex
