// Time to encode one key event, as the view does for every key press: a fresh encoder from
// the terminal's modes, then one call.
#include <Tervex/Input/KittyKeyboardEncoder.h>

#include <benchmark/benchmark.h>

namespace {

using tervex::KittyFunctionalKey;
using tervex::KittyKey;
using tervex::KittyKeyboardEventType;
using tervex::KittyKeyboardFlags;
using tervex::KittyKeyboardModifiers;
using tervex::KittyKeyEvent;

// The event is built by the caller before the loop starts, so only the encoder's construction and
// the call are timed.
void encode(benchmark::State& state, std::int64_t flags, KittyKeyEvent event)
{
    for (auto _ : state) {
        tervex::KittyKeyboardEncoder encoder(KittyKeyboardFlags(flags), false, false, false);
        // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping the work
        // that produces it.
        benchmark::DoNotOptimize(encoder.encode(event));
    }
}

// The key stays 'a' whatever the modifiers; what the press would type goes in separately as text.
// Shift+A is letter(1, "A"), with modifier bit 1 for Shift, and Ctrl is bit 4.
KittyKeyEvent letter(std::int64_t modifiers, std::optional<std::string> text)
{
    return KittyKeyEvent(KittyKey::unicode('a'), KittyKeyboardModifiers(modifiers), KittyKeyboardEventType::press,
        std::move(text), std::nullopt, std::nullopt);
}

KittyKeyEvent functional(KittyFunctionalKey key, std::int64_t modifiers)
{
    return KittyKeyEvent(KittyKey::functional(key), KittyKeyboardModifiers(modifiers), KittyKeyboardEventType::press,
        std::nullopt, std::nullopt, std::nullopt);
}

} // namespace

BENCHMARK_CAPTURE(encode, legacyLetter, 0, letter(0, "a"));
BENCHMARK_CAPTURE(encode, legacyCtrlLetter, 0, letter(4, std::nullopt));
BENCHMARK_CAPTURE(encode, legacyCtrlUp, 0, functional(KittyFunctionalKey::up, 4));
BENCHMARK_CAPTURE(encode, legacyShiftF5, 0, functional(KittyFunctionalKey::f5, 1));
// Flag 1 asks for disambiguated escape codes. The text is the control character that Ctrl+A types
// in legacy mode.
BENCHMARK_CAPTURE(encode, disambiguateCtrlLetter, 1, letter(4, "\x01"));
// 31 is 1 + 2 + 4 + 8 + 16, all five enhancement flags of the kitty keyboard protocol at once.
BENCHMARK_CAPTURE(encode, allKeysWithTextLetter, 31, letter(1, "A"));
BENCHMARK_CAPTURE(encode, allKeysCtrlF13, 31, functional(KittyFunctionalKey::f13, 4));
