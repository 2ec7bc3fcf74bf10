#pragma once

#include <google/protobuf/message.h>

#include <concepts>
#include <cstddef>

namespace kelvo {

// Equality of two messages: the same type and the same deterministic encoding. This compares
// every field, the presence of message fields and optional scalars, lists in order, enum
// numbers and the unknown fields byte for byte and in order (MessageDifferencer does not).
bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

// A hash over the same encoding, so equal messages hash alike.
std::size_t messageHash(const google::protobuf::Message& message);

struct KelvoMessageHash {
    std::size_t operator()(const google::protobuf::Message& message) const { return messageHash(message); }
};

template <class M>
concept KelvoGeneratedMessage = std::derived_from<M, google::protobuf::Message>;

} // namespace kelvo

// Found by argument-dependent lookup for every generated message of both packages.
namespace kelvo::v1 {
template <kelvo::KelvoGeneratedMessage M>
bool operator==(const M& a, const M& b)
{
    return kelvo::messagesEqual(a, b);
}
} // namespace kelvo::v1

namespace kelvo::terminal::v2 {
template <kelvo::KelvoGeneratedMessage M>
bool operator==(const M& a, const M& b)
{
    return kelvo::messagesEqual(a, b);
}
} // namespace kelvo::terminal::v2
