#include <KelvoProtocol/KelvoMessageCoding.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace kelvo {

namespace {

// The runtime logs every string that is not UTF-8 at error level. Peers send such bytes at
// will, so the typed decoding error is the only report; fatal messages still reach stderr.
void dropNonFatalLogs(google::protobuf::LogLevel level, const char* file, int line, const std::string& text)
{
    if (level == google::protobuf::LOGLEVEL_FATAL) {
        std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", file, line, text.c_str());
    }
}

void quietRuntimeLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(&dropNonFatalLogs); });
}

} // namespace

KelvoMessageDecodingError::KelvoMessageDecodingError(Case errorCase, std::string messageName, const std::string& text)
    : std::runtime_error(text)
    , case_(errorCase)
    , messageName_(std::move(messageName))
{
}

KelvoMessageDecodingError KelvoMessageDecodingError::invalidEncoding(std::string messageName)
{
    std::string text = "invalid encoding of " + messageName;
    return {Case::invalidEncoding, std::move(messageName), text};
}

KelvoMessageDecodingError KelvoMessageDecodingError::inputTooLarge(std::string messageName, std::size_t size)
{
    std::string text = "encoding of " + messageName + " is too large: " + std::to_string(size) + " bytes";
    return {Case::inputTooLarge, std::move(messageName), text};
}

void detail::parseFreshMessage(google::protobuf::Message& fresh, std::string_view bytes)
{
    quietRuntimeLogs();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw KelvoMessageDecodingError::inputTooLarge(fresh.GetTypeName(), bytes.size());
    }
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
        static_cast<int>(bytes.size()));
    // The runtime's budget counts nested messages only; the outermost takes one level too.
    input.SetRecursionLimit(kelvoMaximumMessageNesting - 1);
    // Checking the end also refuses input that stops at a stray end-group tag.
    if (!fresh.ParseFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        throw KelvoMessageDecodingError::invalidEncoding(fresh.GetTypeName());
    }
}

std::unique_ptr<google::protobuf::Message> decodeMessage(const google::protobuf::Message& prototype,
    std::string_view bytes)
{
    std::unique_ptr<google::protobuf::Message> message(prototype.New());
    detail::parseFreshMessage(*message, bytes);
    return message;
}

std::string encodeMessage(const google::protobuf::Message& message)
{
    quietRuntimeLogs();
    // Measure once, then write into exactly that many bytes.
    const std::size_t size = message.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("encoding of " + message.GetTypeName() + " exceeds 2 GiB");
    }
    std::string bytes(size, '\0');
    google::protobuf::io::ArrayOutputStream stream(bytes.data(), static_cast<int>(size));
    google::protobuf::io::CodedOutputStream output(&stream);
    output.SetSerializationDeterministic(true);
    message.SerializeWithCachedSizes(&output);
    return bytes;
}

} // namespace kelvo
