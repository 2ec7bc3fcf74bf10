/*
 * Compares and hashes messages through encodeMessage(), so both functions follow the same notion
 * of equality.
 */
#include <KelvoProtocol/KelvoMessageEquality.h>

#include <KelvoProtocol/KelvoMessageCoding.h>

#include <functional>
#include <string>

namespace kelvo {

bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b)
{
    if (&a == &b) {
        return true;
    }
    // Different types can share an encoding, as empty messages do, hence the descriptor check.
    return a.GetDescriptor() == b.GetDescriptor() && encodeMessage(a) == encodeMessage(b);
}

std::size_t messageHash(const google::protobuf::Message& message)
{
    return std::hash<std::string>{}(encodeMessage(message));
}

} // namespace kelvo
