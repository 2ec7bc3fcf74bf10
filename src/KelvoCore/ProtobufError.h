#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// The C++ Protocol Buffers runtime reports failure only as a bool; these carry it as the
// runtime's own errors, distinct from the protocol's.
class ProtobufEncodeError : public std::runtime_error {
public:
    explicit ProtobufEncodeError(const std::string& messageType)
        : std::runtime_error("failed to encode " + messageType) {}
};

class ProtobufDecodeError : public std::runtime_error {
public:
    explicit ProtobufDecodeError(const std::string& messageType)
        : std::runtime_error("failed to decode " + messageType) {}
};

} // namespace kelvo
