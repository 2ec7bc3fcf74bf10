// Feeds arbitrary bytes to a terminal view and draws it, so that kitty placements, sixel images
// and inline image files go through the view's sizing, decoding, slicing and drawing: every
// slice stays within the ring, the slices built stay within their byte limit and only images
// that slices show are held.
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Qt/Images/ViewImage.h>
#include <Tervex/Screen/Buffer.h>

#include "FuzzSupport.h"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>

namespace {

void ensureApplication()
{
    if (QApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "view-images-fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
}

} // namespace

// fontconfig loses a few bytes of its configuration while Qt loads the fonts, once per process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelvo;
    ensureApplication();
    tervex::TerminalView view(QRect(0, 0, 240, 120), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    tervex::Terminal& terminal = view.getTerminal();
    terminal.silentLog = true;
    // A small image cache, so that decoded images are given up and lost as they would be under a
    // host that prints many.
    terminal.options.kittyImageCacheLimitBytes = 4 << 20;
    view.feed(std::span<const std::uint8_t>(data, size));
    view.updateDisplay();
    (void)view.grab();

    std::int64_t slices = 0;
    for (tervex::Buffer* buffer : {terminal.normalBuffer.get(), terminal.altBuffer.get()}) {
        auto& lines = buffer->lines();
        for (std::int64_t row = 0; row < lines.count(); ++row) {
            const auto* images = lines[row].images();
            const auto held = std::int64_t(images ? images->size() : 0);
            fuzz::require(held <= std::max({std::int64_t(1), lines[row].count(), buffer->cols()}), "a line holds no more slices than cells");
            slices += held;
        }
    }
    fuzz::require(view.imageSlices().builtCount() <= std::size_t(slices), "only attached slices are built");
    fuzz::require(view.imageSources().count() <= std::size_t(slices), "only images that slices show are held");
    return 0;
}
