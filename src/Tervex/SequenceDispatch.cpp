/*
 * Hands parsed sequences to their handlers: an OSC goes to the one registered under its code, or
 * to the OSC fallback when there is none, while CSI, ESC and APC go straight to their fallbacks.
 */
#include <Tervex/EscapeSequenceParser.h>

namespace tervex {

void EscapeSequenceParser::dispatchExecute(std::uint8_t)
{
}

void EscapeSequenceParser::dispatchCsi(std::uint8_t code, Params pars, Bytes collect)
{
    csiHandlerFallback(pars, collect, code);
}

void EscapeSequenceParser::dispatchEsc(Bytes collect, std::uint8_t code)
{
    escHandlerFallback(collect, code);
}

void EscapeSequenceParser::dispatchOsc(std::int64_t code, Bytes data)
{
    if (auto handler = oscHandlers.find(code); handler != oscHandlers.end()) {
        // A registered handler takes the sequence whole; the fallback does not see it.
        handler->second(data);
        return;
    }
    oscHandlerFallback(code, data);
}

void EscapeSequenceParser::dispatchApc(std::uint8_t command, Bytes content)
{
    apcHandlerFallback(command, content);
}

std::unique_ptr<DcsHandler> EscapeSequenceParser::dispatchDcs(Bytes, std::uint8_t, Params)
{
    return nullptr;
}

} // namespace tervex
