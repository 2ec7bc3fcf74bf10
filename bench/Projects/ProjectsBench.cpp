// The main thread's share of listing a folder of 100,000 entries page by page: merging one
// page of 500 into what the folder holds, rebuilding the sidebar's rows and applying them to
// the tree view's model. The listing itself runs on the client's thread and is not counted.
#include <KelvoUI/Projects/KelvoRemoteFileBrowserModel.h>
#include <KelvoUI/Projects/KelvoRemoteFileTreeModel.h>

#include <benchmark/benchmark.h>

#include <QApplication>

namespace kelvo {
namespace {

constexpr int folderSize = 100'000;
constexpr int pageSize = 500;

std::vector<KelvoRemoteFile> page(int first, int size = pageSize)
{
    std::vector<KelvoRemoteFile> files;
    for (int i = first; i < first + size; ++i) {
        KelvoRemoteFile file;
        file.nameBytes = "entry-" + std::to_string(i) + ".txt";
        file.path = "/big/" + file.nameBytes;
        file.kind = i % 10 == 0 ? KelvoRemoteFileKind::directory : KelvoRemoteFileKind::regular;
        files.push_back(std::move(file));
    }
    return files;
}

// One page arriving when the folder already holds `state.range(0)` entries.
void BM_PageArrivesInALargeFolder(benchmark::State& state)
{
    const int held = static_cast<int>(state.range(0));
    // Kept to the end: taking a large folder down is not part of a page.
    std::vector<std::shared_ptr<KelvoRemoteFileBrowserModel>> models;
    std::vector<std::unique_ptr<KelvoRemoteFileTreeModel>> trees;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = models.emplace_back(std::make_shared<KelvoRemoteFileBrowserModel>(
            KelvoRemoteProjectState("/big", "big"), [](const std::string&) {}, [](const std::set<std::string>&) {}));
        auto& rows = *trees.emplace_back(std::make_unique<KelvoRemoteFileTreeModel>(model));
        for (int first = 0; first < held; first += pageSize)
            model->merge("/big", page(first), "more");
        std::vector<KelvoRemoteFile> next = page(held);
        state.ResumeTiming();
        model->merge("/big", std::move(next), "more");
        benchmark::DoNotOptimize(rows.rowCount());
    }
}
BENCHMARK(BM_PageArrivesInALargeFolder)
    ->Arg(0)
    ->Arg(folderSize / 2)
    ->Arg(folderSize - pageSize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// An SSH host's folder: all 100,000 entries in one page.
void BM_WholeFolderArrivesAtOnce(benchmark::State& state)
{
    std::vector<std::shared_ptr<KelvoRemoteFileBrowserModel>> models;
    std::vector<std::unique_ptr<KelvoRemoteFileTreeModel>> trees;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = models.emplace_back(std::make_shared<KelvoRemoteFileBrowserModel>(
            KelvoRemoteProjectState("/big", "big"), [](const std::string&) {}, [](const std::set<std::string>&) {}));
        auto& rows = *trees.emplace_back(std::make_unique<KelvoRemoteFileTreeModel>(model));
        std::vector<KelvoRemoteFile> whole = page(0, folderSize);
        state.ResumeTiming();
        model->merge("/big", std::move(whole), "");
        benchmark::DoNotOptimize(rows.rowCount());
    }
}
BENCHMARK(BM_WholeFolderArrivesAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

// The pieces of one page at 100,000 entries: the merge alone and the rows alone.
void BM_MergeAlone(benchmark::State& state)
{
    std::vector<std::shared_ptr<KelvoRemoteFileBrowserModel>> models;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = models.emplace_back(std::make_shared<KelvoRemoteFileBrowserModel>(
            KelvoRemoteProjectState("/big", "big"), [](const std::string&) {}, [](const std::set<std::string>&) {}));
        for (int first = 0; first < folderSize - pageSize; first += pageSize)
            model->merge("/big", page(first), "more");
        std::vector<KelvoRemoteFile> next = page(folderSize - pageSize);
        state.ResumeTiming();
        model->merge("/big", std::move(next), "more");
    }
}
BENCHMARK(BM_MergeAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RowsAlone(benchmark::State& state)
{
    auto model = std::make_shared<KelvoRemoteFileBrowserModel>(
        KelvoRemoteProjectState("/big", "big"), [](const std::string&) {}, [](const std::set<std::string>&) {});
    for (int first = 0; first < folderSize; first += pageSize)
        model->merge("/big", page(first), "more");
    for (auto _ : state)
        benchmark::DoNotOptimize(model->visibleTreeItems().size());
}
BENCHMARK(BM_RowsAlone)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvo

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
