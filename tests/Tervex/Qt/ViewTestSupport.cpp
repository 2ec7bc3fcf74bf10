/*
 * Sets up Qt for the test binary and gives view tests a fixed-width font and a wait for image
 * decoding. A global GoogleTest environment creates the QApplication before the first test and
 * destroys it after the last, so fonts and widgets are usable only while tests run, not during
 * static initialization.
 */
#include "ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QTest>

namespace {

// One application for the whole test binary; widgets and fonts need it.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so they must live as long as the
        // application does; statics outlast it.
        static int argc = 1;
        static char name[] = "TervexQtTests";
        static char* argv[] = {name, nullptr};
        // No display on CI machines.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app.reset(); }

private:
    std::unique_ptr<QApplication> app;
};

// Registration has to happen before the tests run, which this static initializer ensures;
// GoogleTest owns and deletes the environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QFont testMonoFont(double pointSize)
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf");
        QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf");
        // A file that cannot be loaded gives id -1 and an empty family list, so the fixed name is
        // used instead.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString("DejaVu Sans Mono") : families.front();
    }();
    QFont font(family);
    font.setPointSizeF(pointSize);
    return font;
}

bool settleImageDecodes(tervex::TerminalView& view)
{
    return QTest::qWaitFor([&] { return view.imageSources().pendingDecodeCount() == 0; }, kelvo::test::liveWaitMilliseconds);
}
