#pragma once

#include <Tervex/Graphics/SixelDecoder.h>
#include <Tervex/Parser/EscapeSequenceParser.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervex {

class Terminal;

// One sixel image (DCS q): the payload is collected whole and sized (SixelDecoder), then handed to
// the terminal's delegate packed, to be drawn into pixels by whoever shows it. The DCS parameters
// are not used. A payload past its bound, or an image past the decoder's, is dropped.
class SixelDcsHandler : public DcsHandler {
public:
    static constexpr std::size_t maximumPayloadLength = 32u << 20;
    static constexpr std::int64_t maximumDimension = SixelDecoder::maximumDimension;

    explicit SixelDcsHandler(Terminal& terminal);

    void hook(std::span<const std::uint8_t> collect, std::span<const std::int32_t> parameters, std::uint8_t flag) override;
    void put(std::span<const std::uint8_t> data) override;
    void unhook() override;

private:
    // The registers' colours before the payload defines them: the terminal's default colours.
    std::vector<std::uint32_t> defaultColors() const;

    std::vector<std::uint8_t> data;
    Terminal& terminal;
    bool payloadOverflow_ = false;
};

} // namespace tervex
