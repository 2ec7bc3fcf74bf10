#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

// Decoding failure of a protocol message; nothing of the input is ever delivered with it.
class KelvoMessageDecodingError : public std::runtime_error {
public:
    enum class Case { invalidEncoding,
        inputTooLarge };

    static KelvoMessageDecodingError invalidEncoding(std::string messageName);
    static KelvoMessageDecodingError inputTooLarge(std::string messageName, std::size_t size);

    Case errorCase() const noexcept { return case_; }
    const std::string& messageName() const noexcept { return messageName_; }

private:
    KelvoMessageDecodingError(Case errorCase, std::string messageName, const std::string& text);

    Case case_;
    std::string messageName_;
};

// Messages nested deeper than this, the outermost counted, are refused.
inline constexpr int kelvoMaximumMessageNesting = 100;

namespace detail {
// Parses bytes into `fresh`, which must be newly made; throws KelvoMessageDecodingError.
void parseFreshMessage(google::protobuf::Message& fresh, std::string_view bytes);
}

// Decodes a whole message from the wire format into a new value, unknown fields kept.
// Throws KelvoMessageDecodingError on truncated, malformed or over-nested input and on
// strings that are not UTF-8; nothing is logged.
template <class Message>
Message decodeMessage(std::string_view bytes)
{
    Message message;
    detail::parseFreshMessage(message, bytes);
    return message;
}

// The same for a message type known only at run time.
std::unique_ptr<google::protobuf::Message> decodeMessage(const google::protobuf::Message& prototype,
    std::string_view bytes);

// The deterministic wire encoding: known fields in number order, then the unknown fields,
// measured first and written into a buffer of exactly that size. Throws std::length_error
// only beyond the runtime's 2 GiB limit, which no protocol message comes near.
std::string encodeMessage(const google::protobuf::Message& message);

} // namespace kelvo
