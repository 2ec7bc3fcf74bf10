#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Style/KelvoAppearance.h>
#include <KelvoUI/Window/KelvoMainWindow.h>
#include <KelvoUI/Window/KelvoPasswordPrompt.h>
#include <KelvoUI/Window/KelvoQtTranslations.h>
#include <KelvoUI/Window/KelvoWindowGroup.h>

#include <Tervex/GL/GpuTerminalSurface.h>
#include <Tervex/Qt/QtMainQueue.h>
#include <Tervex/Qt/TerminalView.h>

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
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

    auto windows = std::make_unique<kelvo::KelvoWindowGroup>(nullptr, [](kelvo::KelvoMainWindow& window) {
        if (kelvo::KelvoTerminalPreferences::shared().gpuRendering())
            tervex::GpuTerminalSurface::prepareWindow(window);
    });
    windows->openWindow();
    const int status = QApplication::exec();
    windows.reset();
    // Lets the windows' cancelled tasks end while the queue is still there.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    // What a loaded machine left queued goes now, while its widgets can still leave the queue.
    tervex::QtMainQueue::discardPending();
    return status;
}
