#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// A read-only view tells its owner of every refused key and paste, and of nothing else.
TEST(NativeTerminalViewTest, ARefusedPasteWarnsLikeARefusedKey)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    KelvoNativeTerminalView view;
    view.resize(400, 200);
    view.show();
    view.setReadOnly(true);
    int warnings = 0;
    view.readOnlyInputAttempted = [&] { ++warnings; };
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int warned;
    } cases[] = {
        {"a letter", Qt::Key_A, Qt::NoModifier, 1},
        {"Ctrl+Shift+V", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, 1},
        {"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier, 1},
        {"Ctrl+Shift+C", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, 0},
        {"Ctrl+Shift+F", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, 0},
    };
    for (const auto& each : cases) {
        warnings = 0;
        QTest::keyClick(&view, each.key, each.modifiers);
        EXPECT_EQ(warnings, each.warned) << each.name;
    }
}

} // namespace
} // namespace kelvo::test
