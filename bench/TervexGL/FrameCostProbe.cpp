// The process CPU time one GL frame costs, for several ways of putting a GL surface in a widget
// window, with a paintGL that only clears a two-row band (what a caret blink redraws). Run under
// a real X server (Xvfb) with the platform's GL, e.g.
//   tervex-gl-frame-probe widget 1220 780
// Modes: raster (QPainter widget, for scale), widget (QOpenGLWidget child), widget-small (a
// 200x140 QOpenGLWidget in the same window), container (QOpenGLWindow in createWindowContainer),
// container-blit (the same with PartialUpdateBlit), native (a plain GL QWindow in a container
// swapping its back buffer), readback (GL into an offscreen framebuffer whose changed band is read
// back and painted by a raster widget, so the window composes no GL).
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QOpenGLWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

constexpr int warmupFrames = 20;
constexpr int measuredFrames = 200;

// Counts frames; after the warm-up it measures the CPU of the next frames and quits.
struct FrameMeter {
    const char* mode;
    int frames = 0;
    double cpuStart = 0;
    double wallStart = 0;
    std::function<void()> requestFrame;

    void frameDone()
    {
        ++frames;
        if (frames == warmupFrames) {
            cpuStart = cpuSeconds();
            wallStart = wallSeconds();
        }
        if (frames == warmupFrames + measuredFrames) {
            const double cpu = cpuSeconds() - cpuStart;
            const double wall = wallSeconds() - wallStart;
            std::printf("%-16s %7.2f ms CPU a frame (%5.2f ms wall)\n", mode, cpu * 1000 / measuredFrames,
                wall * 1000 / measuredFrames);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return;
        }
        QTimer::singleShot(0, qApp, [this] { requestFrame(); });
    }
};

void clearBand(QOpenGLFunctions& gl, int width, int frame)
{
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, 100, width, 34);
    const float shade = (frame % 2) ? 0.9f : 0.1f;
    gl.glClearColor(shade, shade, shade, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glDisable(GL_SCISSOR_TEST);
}

class BandWidget : public QOpenGLWidget {
public:
    explicit BandWidget(FrameMeter& meter, QWidget* parent)
        : QOpenGLWidget(parent)
        , meter_(meter)
    {
        setUpdateBehavior(QOpenGLWidget::PartialUpdate);
        connect(this, &QOpenGLWidget::frameSwapped, this, [this] { meter_.frameDone(); });
    }

protected:
    void paintGL() override { clearBand(*context()->functions(), width(), meter_.frames); }

private:
    FrameMeter& meter_;
};

class BandWindow : public QOpenGLWindow {
public:
    BandWindow(FrameMeter& meter, UpdateBehavior behaviour)
        : QOpenGLWindow(behaviour)
        , meter_(meter)
    {
        connect(this, &QOpenGLWindow::frameSwapped, this, [this] { meter_.frameDone(); });
    }

protected:
    void paintGL() override { clearBand(*context()->functions(), width(), meter_.frames); }

private:
    FrameMeter& meter_;
};

class RasterBand : public QWidget {
public:
    explicit RasterBand(FrameMeter& meter, QWidget* parent)
        : QWidget(parent)
        , meter_(meter)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 100, width(), 34), (meter_.frames % 2) ? Qt::white : Qt::black);
    }

private:
    FrameMeter& meter_;
};

// A GL window of its own that swaps its back buffer after clearing the band.
class NativeBand : public QWindow {
public:
    explicit NativeBand(FrameMeter& meter)
        : meter_(meter)
    {
        setSurfaceType(QSurface::OpenGLSurface);
    }

    void frame()
    {
        if (!isExposed())
            return;
        if (!context_) {
            context_ = new QOpenGLContext(this);
            context_->setFormat(requestedFormat());
            context_->create();
        }
        context_->makeCurrent(this);
        clearBand(*context_->functions(), width(), meter_.frames);
        context_->swapBuffers(this);
        meter_.frameDone();
    }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed() && !started_) {
            started_ = true;
            frame();
        }
    }

private:
    FrameMeter& meter_;
    QOpenGLContext* context_ = nullptr;
    bool started_ = false;
};

// GL into an offscreen framebuffer; the changed band is read back into an image a raster widget paints.
class ReadbackBand : public QWidget {
public:
    explicit ReadbackBand(FrameMeter& meter, QWidget* parent)
        : QWidget(parent)
        , meter_(meter)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        surface_.setFormat(QSurfaceFormat::defaultFormat());
        surface_.create();
        context_.create();
    }

    void frame()
    {
        context_.makeCurrent(&surface_);
        if (!target_ || target_->size() != size()) {
            target_ = std::make_unique<QOpenGLFramebufferObject>(size());
            image_ = QImage(size(), QImage::Format_RGBA8888_Premultiplied);
        }
        target_->bind();
        QOpenGLFunctions& gl = *context_.functions();
        clearBand(gl, width(), meter_.frames);
        const QRect band(0, height() - 134, width(), 34); // the GL band at y 100 from the bottom
        gl.glReadPixels(0, 100, band.width(), band.height(), GL_RGBA, GL_UNSIGNED_BYTE, image_.scanLine(band.y()));
        target_->release();
        repaint(band);
        meter_.frameDone();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(event->rect(), image_, event->rect());
    }

private:
    FrameMeter& meter_;
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    std::unique_ptr<QOpenGLFramebufferObject> target_;
    QImage image_;
};

} // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    if (const char* interval = std::getenv("PROBE_SWAP_INTERVAL"))
        format.setSwapInterval(std::atoi(interval));
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("widget");
    const int width = argc > 2 ? std::atoi(argv[2]) : 1220;
    const int height = argc > 3 ? std::atoi(argv[3]) : 780;
    const QByteArray modeName = mode.toLatin1();
    FrameMeter meter{modeName.constData()};

    QWidget window;
    window.resize(width, height);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (mode == "raster") {
        auto* band = new RasterBand(meter, &window);
        layout->addWidget(band);
        meter.requestFrame = [band, &meter] {
            band->repaint(QRect(0, 100, band->width(), 34));
            QTimer::singleShot(0, qApp, [&meter] { meter.frameDone(); });
        };
        QTimer::singleShot(200, qApp, [&meter] { meter.requestFrame(); });
    } else if (mode == "widget" || mode == "widget-small") {
        auto* band = new BandWidget(meter, &window);
        if (mode == "widget-small") {
            band->setFixedSize(200, 140);
            layout->addWidget(new QWidget(&window));
        }
        layout->addWidget(band);
        meter.requestFrame = [band] { band->update(); };
    } else if (mode == "container" || mode == "container-blit") {
        auto* band = new BandWindow(meter,
            mode == "container" ? QOpenGLWindow::NoPartialUpdate : QOpenGLWindow::PartialUpdateBlit);
        layout->addWidget(QWidget::createWindowContainer(band, &window));
        meter.requestFrame = [band] { band->update(); };
    } else if (mode == "readback") {
        auto* band = new ReadbackBand(meter, &window);
        layout->addWidget(band);
        meter.requestFrame = [band] { band->frame(); };
        QTimer::singleShot(200, qApp, [band] { band->frame(); });
    } else if (mode == "native") {
        auto* band = new NativeBand(meter);
        layout->addWidget(QWidget::createWindowContainer(band, &window));
        meter.requestFrame = [band] { band->frame(); };
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    window.show();
    return app.exec();
}
