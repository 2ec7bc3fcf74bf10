// Row layout of the bidi drawing path: a mixed Hebrew, Arabic and Latin row typeset cold, served
// from the identity cache and from the content cache, the left-to-right fast path, and a long
// Hebrew paragraph printed row by row with the screen drawn after each row, and one more row
// printed onto such a paragraph.
#include <Tervex/Render/BidiParagraphCaches.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Terminal/Terminal.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace tervex;

namespace {

constexpr std::int64_t columns = 200;
constexpr TerminalBidi::FontIdentity font = 1;

TerminalOptions benchOptions()
{
    TerminalOptions options;
    options.cols = columns;
    options.rows = 4;
    options.scrollback = 0;
    return options;
}

// 200 columns of words in three scripts, with digits, brackets and a lam-alef.
std::u32string mixedRow()
{
    const std::u32string words[] = {U"git ", U"\u05E9\u05DC\u05D5\u05DD ", U"(\u0645\u0631\u062D\u0628\u0627) ",
        U"2024 ", U"\u0644\u0627 ", U"[\u05D0\u05D1] ", U"make -j2 "};
    std::u32string row;
    for (std::size_t i = 0; row.size() < std::size_t(columns); ++i)
        row += words[i % std::size(words)];
    row.resize(std::size_t(columns));
    return row;
}

std::u32string latinRow()
{
    std::u32string row;
    while (row.size() < std::size_t(columns))
        row += U"drwxr-xr-x  2 user staff  4096 Dec 15 08:19 build ";
    row.resize(std::size_t(columns));
    return row;
}

class BidiRow {
public:
    explicit BidiRow(const std::u32string& text)
        : terminal_(nullptr, benchOptions())
    {
        BidiParagraphCaches::shared().clear();
        BufferLine& line = terminal_.buffer->lines()[0];
        for (std::size_t col = 0; col < text.size(); ++col)
            line.set(std::int64_t(col), CharData(CharData::defaultAttr, std::int32_t(text[col])));
    }

    std::shared_ptr<const BidiRowLayout> layout()
    {
        return TerminalBidi::layout(0, *terminal_.buffer, columns, terminal_, font, BidiHostPolicy::respectTerminal);
    }

    // A change of attributes only: the row's generation moves, its content does not.
    void recolour(std::int64_t col)
    {
        BufferLine& line = terminal_.buffer->lines()[0];
        CharData cell = line[col];
        cell.attribute.fg = Attribute::Color::ansi256(std::uint8_t(col));
        line.set(col, cell);
    }

private:
    Terminal terminal_;
};

void MixedRowCold(benchmark::State& state)
{
    BidiRow row(mixedRow());
    for (auto _ : state) {
        BidiParagraphCaches::shared().clear();
        benchmark::DoNotOptimize(row.layout());
    }
}
BENCHMARK(MixedRowCold);

void MixedRowIdentityHit(benchmark::State& state)
{
    BidiRow row(mixedRow());
    row.layout();
    for (auto _ : state)
        benchmark::DoNotOptimize(row.layout());
}
BENCHMARK(MixedRowIdentityHit);

void MixedRowContentHit(benchmark::State& state)
{
    BidiRow row(mixedRow());
    row.layout();
    std::int64_t col = 0;
    for (auto _ : state) {
        row.recolour(col++ % columns);
        benchmark::DoNotOptimize(row.layout());
    }
}
BENCHMARK(MixedRowContentHit);

// A changed left-to-right row: bounds, revision, one quick scan and an identity store.
void LatinRowChanged(benchmark::State& state)
{
    BidiRow row(latinRow());
    std::int64_t col = 0;
    for (auto _ : state) {
        row.recolour(col++ % columns);
        benchmark::DoNotOptimize(row.layout());
    }
}
BENCHMARK(LatinRowChanged);

void LatinRowUnchanged(benchmark::State& state)
{
    BidiRow row(latinRow());
    row.layout();
    for (auto _ : state)
        benchmark::DoNotOptimize(row.layout());
}
BENCHMARK(LatinRowUnchanged);

// A full row of one Hebrew letter, a space every seventh column.
std::string hebrewRow(const char* letter)
{
    std::string row;
    for (std::int64_t col = 0; col < columns; ++col)
        row += col % 7 == 6 ? " " : letter;
    return row;
}

// The screen rows laid out after each change to a long paragraph.
constexpr std::int64_t paragraphScreenRows = 50;

TerminalOptions paragraphOptions()
{
    TerminalOptions options = benchOptions();
    options.rows = paragraphScreenRows;
    options.scrollback = 1000;
    return options;
}

void layOutScreen(Terminal& terminal)
{
    Buffer& buffer = *terminal.buffer;
    for (std::int64_t r = 0; r < paragraphScreenRows; ++r) {
        benchmark::DoNotOptimize(
            TerminalBidi::layout(buffer.yBase() + r, buffer, columns, terminal, font, BidiHostPolicy::respectTerminal));
    }
}

// 490 rows of 200 Hebrew columns as one paragraph, each printed row followed by a layout of
// the 50 rows on screen; the paragraph changes with every row.
void GrowingHebrewParagraph(benchmark::State& state)
{
    constexpr std::int64_t printedRows = 490;
    const std::string row = hebrewRow("\u05D0");
    BidiParagraphCaches::Statistics work;
    for (auto _ : state) {
        Terminal terminal(nullptr, paragraphOptions());
        BidiParagraphCaches::shared().clear();
        for (std::int64_t printed = 0; printed < printedRows; ++printed) {
            terminal.feed(row);
            layOutScreen(terminal);
        }
        work = BidiParagraphCaches::shared().statistics();
    }
    state.counters["rowLayouts"] = double(work.rowLayoutsBuilt);
    state.counters["rowsGathered"] = double(work.rowsGathered);
    state.counters["cellsGathered"] = double(work.cellsGathered);
}
BENCHMARK(GrowingHebrewParagraph)->Unit(benchmark::kMillisecond)->Iterations(1);

// One change to a long Hebrew paragraph of state.range(0) rows: its last row printed again with
// other letters, then the 50 rows on screen laid out. What one printed row costs once the
// paragraph has grown that long.
void HebrewParagraphChangesItsLastRow(benchmark::State& state)
{
    const std::int64_t paragraphRows = state.range(0);
    Terminal terminal(nullptr, paragraphOptions());
    BidiParagraphCaches::shared().clear();
    for (std::int64_t printed = 0; printed < paragraphRows; ++printed)
        terminal.feed(hebrewRow("\u05D0"));
    layOutScreen(terminal);
    const std::string rows[] = {"\r" + hebrewRow("\u05D1"), "\r" + hebrewRow("\u05D2")};
    std::size_t next = 0;
    for (auto _ : state) {
        terminal.feed(rows[next++ % 2]);
        layOutScreen(terminal);
    }
}
BENCHMARK(HebrewParagraphChangesItsLastRow)->Arg(50)->Arg(490)->Unit(benchmark::kMillisecond);

} // namespace
