#include "GlTestSupport.h"
#include "XvfbDisplay.h"

#include <Tervex/GL/GpuTerminalSurface.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QThread>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Mesa unloads its GL driver when the display closes, while blocks the driver keeps for the
// life of the process are still allocated: with the driver's globals gone, the leak check at
// exit would count them as leaks. Kept loaded to the end, the driver still holds them there.
void keepGLDriverLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.ends_with("_dri.so"))
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    // Outside the walk, which holds the loader's lock.
    for (const std::string& driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

class GlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "TervexGLTests";
        static char* argv[] = {name, nullptr};
        if (xvfb_.start()) {
            setenv("DISPLAY", xvfb_.display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc, argv);
    }

    void TearDown() override
    {
        keepGLDriverLoaded();
        app_.reset();
        xvfb_.stop();
    }

private:
    XvfbDisplay xvfb_;
    std::unique_ptr<QApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

} // namespace

QFont glTestFont(double pointSize)
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString("DejaVu Sans Mono") : families.front();
    }();
    QFont font(family);
    font.setPointSizeF(pointSize);
    return font;
}

std::optional<std::string> glUnavailableReason()
{
    static const std::optional<std::string> reason = tervex::GpuTerminalSurface::contextUnavailableReason();
    return reason;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

tervex::GpuTerminalSurface::Options askedForGpu()
{
    tervex::GpuTerminalSurface::Options options;
    options.allowSoftwareRasteriser = [] { return true; };
    // The composed presentation is the one a hardware GPU gets; here it runs when asked for.
    if (qEnvironmentVariable("TERVEX_TEST_GL_PRESENTATION") == "composed")
        options.presentation = tervex::GpuTerminalSurface::Presentation::composed;
    return options;
}
