// The Git marks of one paint of the file tree: 40 rows, 10 of them folders, each asking for its
// file's mark and its folder's count of changed files below it, with 10,000 or 100,000 changed
// files in the repository; and the index those rows ask, built once per status.
#include <KelvoCore/Client/KelvoGitStatusIndex.h>

#include <benchmark/benchmark.h>

namespace kelvo {
namespace {

KelvoGitRepositoryStatus statusOf(int changed)
{
    KelvoGitRepositoryStatus status{"/repo", "main", false, 0, 0, {}};
    for (int i = 0; i < changed; ++i)
        status.files.push_back({"src/module" + std::to_string(i % 100) + "/part" + std::to_string(i % 7) + "/file"
                + std::to_string(i) + ".cpp",
            "M", ".", ""});
    return status;
}

std::vector<std::string> paintedRows()
{
    std::vector<std::string> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(i % 4 == 0 ? "/repo/src/module" + std::to_string(i) : "/repo/src/module1/part1/file" + std::to_string(i) + ".cpp");
    return rows;
}

void BM_PaintMarksByScan(benchmark::State& state)
{
    const auto status = statusOf(static_cast<int>(state.range(0)));
    const auto rows = paintedRows();
    for (auto _ : state) {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            benchmark::DoNotOptimize(status.status(rows[row]));
            if (row % 4 == 0)
                benchmark::DoNotOptimize(status.changedFileCount(rows[row]));
        }
    }
}
BENCHMARK(BM_PaintMarksByScan)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PaintMarksByIndex(benchmark::State& state)
{
    const KelvoGitStatusIndex index(statusOf(static_cast<int>(state.range(0))));
    const auto rows = paintedRows();
    for (auto _ : state) {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            benchmark::DoNotOptimize(index.badge(rows[row]));
            if (row % 4 == 0)
                benchmark::DoNotOptimize(index.changedFileCount(rows[row]));
        }
    }
}
BENCHMARK(BM_PaintMarksByIndex)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_IndexBuiltPerStatus(benchmark::State& state)
{
    const auto status = statusOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(KelvoGitStatusIndex(status));
}
BENCHMARK(BM_IndexBuiltPerStatus)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvo
