#include "GlTestSupport.h"

#include <Tervex/GL/KittyTextureCache.h>
#include <Tervex/Graphics/PackedBitmap.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <vector>

using namespace tervex;

namespace {

// A current GL 3.3 context on an offscreen surface, for a test's life.
class CurrentContext {
public:
    CurrentContext()
    {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface_.setFormat(format);
        surface_.create();
        context_.setFormat(format);
        ready_ = context_.create() && context_.makeCurrent(&surface_) && gl_.initializeOpenGLFunctions();
    }
    ~CurrentContext() { context_.doneCurrent(); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

    bool ready() const { return ready_; }
    QOpenGLFunctions_3_3_Core& gl() { return gl_; }

private:
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    QOpenGLFunctions_3_3_Core gl_;
    bool ready_ = false;
};

// The texture's pixels, read back through a framebuffer.
std::vector<std::uint8_t> texturePixels(QOpenGLFunctions_3_3_Core& gl, const GpuTexture& texture)
{
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
    std::vector<std::uint8_t> pixels(std::size_t(texture.size.width()) * std::size_t(texture.size.height()) * 4);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, texture.size.width(), texture.size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

} // namespace

// An image larger than a frame's allowance goes up a few whole rows a frame, no frame past the
// allowance, and its texture is handed out only once all of it is up, with the image's pixels;
// it is not sent again.
TEST(KittyTextureCache, ALargeImageGoesUpOverFramesAndIsHandedOutOnlyWhole)
{
    if (const auto reason = glUnavailableReason())
        GTEST_SKIP() << *reason;
    CurrentContext context;
    ASSERT_TRUE(context.ready());
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7 % 251);
    KittyGraphicsState store;
    store.imagesById[7] = KittyGraphicsImage{KittyGraphicsPayload::rgba(pixels, 16, 16), std::int64_t(pixels.size()), 1};
    KittyTextureCache cache(context.gl());
    constexpr std::int64_t allowance = 16 * 4 * 3;
    cache.setUploadBytesPerFrame(allowance);

    int frames = 0;
    std::optional<GpuTexture> texture;
    while (!texture && frames < 20) {
        cache.beginFrame();
        texture = cache.texture(7, store);
        ++frames;
        EXPECT_LE(cache.bytesUploadedThisFrame(), allowance);
        EXPECT_EQ(cache.missedThisFrame(), !texture);
        EXPECT_EQ(cache.cached(7).has_value(), texture.has_value()) << "nothing of it is drawn before it is whole";
    }
    EXPECT_EQ(frames, 6) << "three rows a frame";
    ASSERT_TRUE(texture);
    EXPECT_EQ(texturePixels(context.gl(), *texture), pixels);

    cache.beginFrame();
    EXPECT_TRUE(cache.texture(7, store));
    EXPECT_EQ(cache.bytesUploadedThisFrame(), 0);
}

// A PNG or packed payload is decoded on the worker, never inside a frame: the frames before the
// decode is back get nothing and build the image's rows again; the handler then asks for a frame,
// which gets the image's pixels. One that does not decode draws nothing, said once.
TEST(KittyTextureCache, FilePayloadsAreDecodedAsideAndGoUpInTheFrameAfter)
{
    if (const auto reason = glUnavailableReason())
        GTEST_SKIP() << *reason;
    CurrentContext context;
    ASSERT_TRUE(context.ready());
    QImage image(5, 3, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(40 * x, 80 * y, 200));
    QByteArray png;
    QBuffer device(&png);
    device.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&device, "PNG"));
    const std::vector<std::uint8_t> pngBytes(png.begin(), png.end());
    const std::vector<std::uint8_t> raw(image.constBits(), image.constBits() + image.sizeInBytes());
    const std::vector<std::uint8_t> zlib = [&] {
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<std::uint8_t> out(size);
        compress(out.data(), &size, raw.data(), uLong(raw.size()));
        out.resize(size);
        return out;
    }();
    struct Case {
        const char* name;
        KittyGraphicsPayload payload;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"PNG", KittyGraphicsPayload::png(pngBytes), true},
        {"packed", KittyGraphicsPayload::packed(packDeflatedBitmap(zlib, 4, 5, 3), 5, 3), true},
        {"PNG that does not decode", KittyGraphicsPayload::png({0x89, 'P', 'N', 'G', 1, 2, 3}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KittyGraphicsState store;
        store.imagesById[3] = KittyGraphicsImage{c.payload, std::int64_t(c.payload.bytes->size()), 1};
        KittyTextureCache cache(context.gl());
        int decodedAside = 0;
        cache.setDecodedAside([&] { ++decodedAside; });
        cache.beginFrame();
        EXPECT_FALSE(cache.texture(3, store));
        EXPECT_TRUE(cache.waitedThisFrame());
        EXPECT_FALSE(cache.missedThisFrame());
        ASSERT_TRUE(waitUntil([&] { return decodedAside == 1; }));
        cache.beginFrame();
        const std::optional<GpuTexture> texture = cache.texture(3, store);
        EXPECT_FALSE(cache.waitedThisFrame());
        EXPECT_EQ(texture.has_value(), c.decodes);
        if (texture) {
            EXPECT_EQ(texturePixels(context.gl(), *texture), raw);
        }
        cache.beginFrame();
        EXPECT_EQ(cache.texture(3, store).has_value(), c.decodes);
        EXPECT_EQ(decodedAside, 1) << "decoded once";
    }
}
