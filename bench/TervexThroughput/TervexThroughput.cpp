// tervex-throughput [--cols C] [--rows R] [--scrollback N] [--passes P] FILE...
// Feeds each file to a terminal in 64 KiB chunks, again and again until at least one
// second has passed (or exactly P times, for counting instructions), and prints
// "name<TAB>MB/s" per file.
#include <Tervex/Terminal/Terminal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class NullDelegate : public tervex::TerminalDelegate {
public:
    void send(tervex::Terminal&, std::span<const std::uint8_t>) override { }
};

int usage()
{
    std::fprintf(stderr, "usage: tervex-throughput [--cols C] [--rows R] [--scrollback N] [--passes P] FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    tervex::TerminalOptions options; // 80 x 25 with 500 rows of scrollback unless told otherwise
    std::vector<std::string> files;
    std::int64_t passes = 0; // none: as many as one second takes
    for (int i = 1; i < argc; ++i) {
        auto number = [&](std::int64_t& into) {
            if (i + 1 >= argc)
                return false;
            into = std::strtoll(argv[++i], nullptr, 10);
            return true;
        };
        if (std::strcmp(argv[i], "--cols") == 0) {
            if (!number(options.cols))
                return usage();
        } else if (std::strcmp(argv[i], "--rows") == 0) {
            if (!number(options.rows))
                return usage();
        } else if (std::strcmp(argv[i], "--scrollback") == 0) {
            if (!number(options.scrollback))
                return usage();
        } else if (std::strcmp(argv[i], "--passes") == 0) {
            if (!number(passes))
                return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty())
        return usage();

    constexpr std::size_t chunk = 64 * 1024;
    for (const auto& name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        NullDelegate delegate;
        tervex::Terminal terminal(&delegate, options);
        terminal.silentLog = true;
        std::size_t fed = 0;
        std::int64_t passesDone = 0;
        auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            for (std::size_t at = 0; at < data.size(); at += chunk)
                terminal.feed(std::span<const std::uint8_t>(data.data() + at, std::min(chunk, data.size() - at)));
            fed += data.size();
            ++passesDone;
            elapsed = std::chrono::steady_clock::now() - start;
        } while ((passes > 0 ? passesDone < passes : elapsed.count() < 1.0) && !data.empty());
        double rate = elapsed.count() > 0 ? static_cast<double>(fed) / 1e6 / elapsed.count() : 0;
        std::printf("%s\t%.1f\n", name.c_str(), rate);
    }
    return 0;
}
