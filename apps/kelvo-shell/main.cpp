#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Style/KelvoAppearance.h>
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>
#include <KelvoUI/Window/KelvoFirstFrame.h>
#include <KelvoUI/Window/KelvoMainWindow.h>
#include <KelvoUI/Window/KelvoPasswordPrompt.h>
#include <KelvoUI/Window/KelvoQtTranslations.h>
#include <KelvoUI/Window/KelvoWindowGroup.h>

#include <Tervex/GL/GpuRendererProbe.h>
#include <Tervex/GL/GpuTerminalSurface.h>
#include <Tervex/Qt/Support/QtMainQueue.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QThreadPool>

#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    // The GL renderer is asked about in a child process of this program, which ends here.
    if (const std::optional<int> status = tervex::GpuRendererProbe::runIfAsked(argc, argv))
        return *status;
    QApplication application(argc, argv);
    tervex::GpuRendererProbe::useChildProcess(QCoreApplication::applicationFilePath());
    // Qt's accessibility bridge asks for the session bus as the first widgets are made, and waits
    // while one is launched where none runs yet: it is asked for meanwhile, off this thread.
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
    QApplication::setOrganizationName(QStringLiteral("Kelvo"));
    QApplication::setApplicationName(QStringLiteral("Kelvo Shell"));
    QApplication::setDesktopFileName(QStringLiteral("kelvo-shell"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("kelvo-shell")));
    tervex::QtMainQueue::install();
    // Terminal views draw with OpenGL where a GPU draws it; the preferences switch it per view,
    // and only a preference stored on takes a software rasteriser.
    tervex::GpuTerminalSurface::Options gpu;
    gpu.allowSoftwareRasteriser = [] { return kelvo::KelvoTerminalPreferences::shared().gpuRenderingRequested(); };
    tervex::TerminalView::setDefaultFrameRendererFactory(tervex::GpuTerminalSurface::factory(gpu));
    kelvo::applyKelvoDarkAppearance(application);
    kelvo::installQtTranslations(application);
    kelvo::installKelvoPasswordPrompt();

    // GL is first asked about once the first window has painted; its terminals draw with QPainter
    // until then.
    kelvo::holdGpuRendering();
    auto windows = std::make_unique<kelvo::KelvoWindowGroup>(nullptr, [](kelvo::KelvoMainWindow& window) {
        if (!kelvo::gpuRenderingHeld() && kelvo::KelvoTerminalPreferences::shared().gpuRendering())
            tervex::GpuTerminalSurface::prepareWindow(window);
    });
    kelvo::KelvoMainWindow& first = windows->openWindow();
    kelvo::afterFirstFrame(first, [&first] {
        if (kelvo::KelvoTerminalPreferences::shared().gpuRendering())
            tervex::GpuTerminalSurface::prepareWindow(first);
        kelvo::releaseGpuRendering();
    });
    const int status = QApplication::exec();
    windows.reset();
    // Lets the windows' cancelled tasks end while the queue is still there.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    // What a loaded machine left queued goes now, while its widgets can still leave the queue.
    tervex::QtMainQueue::discardPending();
    return status;
}
