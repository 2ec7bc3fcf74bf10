// Decoding and highlighting of the largest file the text viewer opens (5 MiB), which both run
// on the main thread for every opened file.
#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using kelvo::KelvoRemoteTextCache;
using kelvo::KelvoSyntaxHighlighter;
using kelvo::KelvoSyntaxLanguage;

// Taken from the cache's own limit, so the samples grow or shrink with it.
constexpr std::size_t fileSize = KelvoRemoteTextCache::maximumFileSize;

// C++ source of mixed lines: comments, strings with escapes, numbers, keywords, a few
// non-ASCII identifiers and texts.
const std::string& sourceFile()
{
    // Built once, on the first call. The benchmarks call this before their loops, which keeps the
    // building out of the timing.
    static const std::string text = [] {
        static const char* const lines[] = {
            "#include <vector>\n",
            "// Computes the checksum of one block; see the notes below.\n",
            "static constexpr std::uint32_t mask = 0xFFFF'0000u;\n",
            "template <typename T> inline T clamp(T value, T low, T high) {\n",
            "    if (value < low) return low; else if (value > high) return high;\n",
            "    const char* text = \"line with \\\"escaped\\\" quotes and // no comment\";\n",
            "    double ratio = 1.5e-3 * static_cast<double>(count_) + 42.0;\n",
            "    auto \xE5\x80\xBC = std::string(\"\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\");\n",
            "    for (std::size_t i = 0; i < items.size(); ++i) { total += items[i].weight; }\n",
            "    return nullptr == pointer ? false : true; // done\n",
            "}\n",
            "\n",
        };
        std::string out;
        out.reserve(fileSize);
        // The index runs on past the table and the remainder brings it back: with 12 entries, 12
        // picks the first line again.
        for (std::size_t i = 0; out.size() < fileSize; ++i)
            out += lines[i % std::size(lines)];
        // The last append may overshoot, so the text is cut to the exact size, wherever in a line
        // that falls. Overwriting the last byte then ends it with a newline without making it
        // longer.
        out.resize(fileSize);
        out.back() = '\n';
        return out;
    }();
    return text;
}

// Despite the parameter's name the text also holds multi-byte characters, which is why the loop
// below decodes UTF-8 by hand.
std::string utf16(const std::string& ascii)
{
    // The same text through the UTF-8 path then back as UTF-16 LE with its mark.
    const auto decoded = KelvoRemoteTextCache::decode(ascii);
    std::u16string units;
    for (const auto& line : decoded.lines) {
        std::size_t i = 0;
        while (i < line.size()) {
            // Where char is signed, a byte from 0x80 up would be negative and pass for a one-byte
            // character below.
            const auto byte = static_cast<unsigned char>(line[i]);
            char32_t scalar;
            // The lead byte alone gives the length: 0xE5 is not below 0xE0 but is below 0xF0, so
            // 3. Continuation bytes are not checked for, so the lines must be well-formed UTF-8.
            int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2
                : byte < 0xF0                          ? 3
                                                       : 4;
            // The shift leaves just the lead byte's payload bits. For E5 80 BC the mask is 0x0F,
            // which gives 5; the two continuation bytes add six bits each, making 0x140 and then
            // 0x503C.
            scalar = length == 1 ? byte : byte & (0x7F >> length);
            for (int k = 1; k < length; ++k)
                scalar = (scalar << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
            units += static_cast<char16_t>(scalar); // the sample has nothing above U+FFFF
            i += static_cast<std::size_t>(length);
        }
        // Put after each decoded line, the last one included.
        units += u'\n';
    }
    // FF FE marks little-endian order, so the low byte has to go first below: 0x503C is written as
    // 3C 50.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

void highlightAll(const std::vector<std::string>& lines, KelvoSyntaxLanguage language)
{
    // Each call gets one line and the language, with no state handed on from the line before.
    for (const auto& line : lines)
        benchmark::DoNotOptimize(KelvoSyntaxHighlighter::tokens(line, language));
}

void decodeUTF8(benchmark::State& state)
{
    const std::string& bytes = sourceFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(KelvoRemoteTextCache::decode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeUTF8)->Unit(benchmark::kMillisecond);

void decodeUTF16(benchmark::State& state)
{
    // Converted before the loop, since this decodes the whole text once itself.
    const std::string bytes = utf16(sourceFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(KelvoRemoteTextCache::decode(bytes));
    // Counts UTF-16 bytes, nearly twice those of the same text in UTF-8, so compare times with
    // decodeUTF8 rather than bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeUTF16)->Unit(benchmark::kMillisecond);

void highlightLines(benchmark::State& state)
{
    // Decoded once up front, so that only the tokenizer is timed.
    const auto decoded = KelvoRemoteTextCache::decode(sourceFile());
    for (auto _ : state)
        highlightAll(decoded.lines, KelvoSyntaxLanguage::cpp);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceFile().size()));
    // A plain counter, reported as it stands and not divided by the iterations.
    state.counters["lines"] = static_cast<double>(decoded.lines.size());
}
BENCHMARK(highlightLines)->Unit(benchmark::kMillisecond);

// The whole main-thread cost of opening a 5 MiB source file.
void decodeAndHighlight(benchmark::State& state)
{
    const std::string& bytes = sourceFile();
    for (auto _ : state) {
        // Made anew in each pass, so freeing the decoded lines is part of the measured time, as
        // are both steps.
        const auto decoded = KelvoRemoteTextCache::decode(bytes);
        highlightAll(decoded.lines, KelvoSyntaxLanguage::cpp);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeAndHighlight)->Unit(benchmark::kMillisecond);

// A 5 MiB file on one line (minified code): the tokenizer stays linear in the line's length.
void highlightOneLongLine(benchmark::State& state)
{
    // Whole snippets are appended until the limit is reached, so the line can end slightly above
    // fileSize. The byte count below therefore uses the line's real length.
    std::string line;
    while (line.size() < fileSize)
        line += "var a=\"x\\\"y\",b=0x1F+3.5;function f(c){return c&&!0}";
    for (auto _ : state)
        benchmark::DoNotOptimize(KelvoSyntaxHighlighter::tokens(line, KelvoSyntaxLanguage::javascript));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(highlightOneLongLine)->Unit(benchmark::kMillisecond);

} // namespace
