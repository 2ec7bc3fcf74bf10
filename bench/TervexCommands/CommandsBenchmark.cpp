// Time per sequence of the control sequences whose cost a program controls with one
// parameter, and of the SGR and cursor forms that full-screen programs send most.
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

class NullDelegate : public tervex::TerminalDelegate {
public:
    // Replies, such as those modeReports asks for, are dropped here.
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
};

// The setup is fed once, outside the timed loop, and the terminal is kept between iterations, so
// each sequence acts on the screen and cursor the previous one left.
void feedRepeatedly(benchmark::State& state, const std::string& setup, const std::string& sequence)
{
    NullDelegate delegate;
    tervex::TerminalOptions options;
    options.cols = 200;
    options.rows = 60;
    options.scrollback = 10000;
    tervex::Terminal terminal(&delegate, options);
    terminal.silentLog = true;
    terminal.feed(setup);
    for (auto _ : state)
        terminal.feed(sequence);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sequence.size()));
}

// DECFRA: fills rows 1 to 60 and columns 1 to 200, the whole screen set up above, with character
// 69, an E.
const std::string screenful = "\x1b[69;1;1;60;200$x";

} // namespace

BENCHMARK_CAPTURE(feedRepeatedly, insertLines65535, screenful, "\x1b[65535L");
BENCHMARK_CAPTURE(feedRepeatedly, deleteLines65535, screenful, "\x1b[65535M");
BENCHMARK_CAPTURE(feedRepeatedly, scrollUp65535, screenful, "\x1b[65535S");
// REP repeats the preceding printed character, so the setup has to print one.
BENCHMARK_CAPTURE(feedRepeatedly, repeat65535, "x", "\x1b[65535b");
// The 9999 corner lies past the 60 by 200 screen, so this also exercises clipping.
BENCHMARK_CAPTURE(feedRepeatedly, fillWholeScreen, "", "\x1b[69;1;1;9999;9999$x");
BENCHMARK_CAPTURE(feedRepeatedly, checksumWholeScreen, screenful, "\x1b[1;1;1;1;9999;9999*y");
BENCHMARK_CAPTURE(feedRepeatedly, sgrColours, "", "\x1b[38;5;123;48;2;10;20;30;1;4:3mx\x1b[0m");
BENCHMARK_CAPTURE(feedRepeatedly, cursorMoves, "", "\x1b[12;40H\x1b[K\x1b[3A\x1b[5C\x1b[2d\x1b[7G");
BENCHMARK_CAPTURE(feedRepeatedly, modeReports, "", "\x1b[?2004$p\x1b[6n");
