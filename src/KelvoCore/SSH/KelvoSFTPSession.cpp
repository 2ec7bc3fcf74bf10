#include <KelvoCore/SSH/KelvoSFTPSession.h>

#include <KelvoCore/SSH/KelvoSFTPError.h>

namespace kelvo {

asio::awaitable<void> SFTPSession::send(std::uint8_t type, std::string_view body)
{
    SFTPWriter packet;
    packet.uint32(static_cast<std::uint32_t>(body.size() + 1)).byte(type);
    std::string bytes = packet.take();
    bytes.append(body);
    co_await channel_->write(std::move(bytes));
}

asio::awaitable<void> SFTPSession::initialize()
{
    co_await send(sftp::init, SFTPWriter().uint32(3).data());
    std::string packet = co_await packets_->next();
    SFTPReader reader(packet);
    if (reader.byte() != sftp::version) {
        throw KelvoSFTPError::invalidResponse();
    }
    std::uint32_t version = reader.uint32();
    if (version != 3) {
        throw KelvoSFTPError::unsupportedVersion(version);
    }
}

asio::awaitable<std::uint32_t> SFTPSession::post(std::uint8_t type, std::string_view body)
{
    const std::uint32_t id = requestID_++;
    SFTPWriter framed;
    framed.uint32(id);
    std::string bytes = framed.take();
    bytes.append(body);
    co_await send(type, bytes);
    co_return id;
}

asio::awaitable<std::pair<std::uint32_t, SFTPReply>> SFTPSession::receive()
{
    std::string packet = co_await packets_->next();
    SFTPReader reader(packet);
    SFTPReply reply;
    reply.type = reader.byte();
    const std::uint32_t id = reader.uint32();
    reply.body = std::string(reader.rest());
    co_return std::pair{id, std::move(reply)};
}

asio::awaitable<SFTPReply> SFTPSession::request(std::uint8_t type, std::string_view body)
{
    const std::uint32_t id = co_await post(type, body);
    auto [answered, reply] = co_await receive();
    if (answered != id) {
        throw KelvoSFTPError::invalidResponse();
    }
    if (reply.type == sftp::status) {
        SFTPReader status(reply.body);
        if (status.uint32() != sftp::statusOK) {
            throwStatus(reply.body);
        }
    }
    co_return reply;
}

void SFTPSession::throwStatus(std::string_view body)
{
    SFTPReader reader(body);
    std::uint32_t code = reader.uint32();
    std::string message;
    try {
        message = reader.text();
    } catch (const KelvoSFTPError&) {
        message.clear();
    }
    throw KelvoSFTPError::server(code, std::move(message));
}

asio::awaitable<void> SFTPSession::close()
{
    try {
        co_await channel_->close();
    } catch (...) {
        // A session that cannot close cleanly is gone all the same.
    }
}

} // namespace kelvo
