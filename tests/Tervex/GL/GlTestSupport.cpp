#include "GlTestSupport.h"
#include "XvfbDisplay.h"

#include <Tervex/GL/GpuTerminalSurface.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QThread>

#include <cstdlib>
#include <memory>

namespace {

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
