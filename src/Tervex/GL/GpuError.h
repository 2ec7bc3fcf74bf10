#pragma once

#include <stdexcept>
#include <string>

namespace tervex {

// Why a GPU renderer could not be made. The texts are kept as the system has always written
// them to its log.
class GpuError : public std::runtime_error {
public:
    enum class Kind {
        shaderLibraryLoadFailed,
        shaderFunctionMissing,
        shaderSourceMissing,
        shaderCompilationFailed,
        pipelineCreationFailed,
        deviceUnavailable,
        commandQueueUnavailable,
        atlasUnavailable,
        samplerUnavailable,
    };

    GpuError(Kind kind, const std::string& payload = {});

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace tervex
