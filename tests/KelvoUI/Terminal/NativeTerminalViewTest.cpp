#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// A read-only view tells its owner of every refused key and paste, and of nothing else: keys
// without text (arrows, function keys, control keys) are refused as loudly as letters, while
// the view's own shortcuts and lone modifiers are no input.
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
        {"Up", Qt::Key_Up, Qt::NoModifier, 1},
        {"Left", Qt::Key_Left, Qt::NoModifier, 1},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, 1},
        {"F5", Qt::Key_F5, Qt::NoModifier, 1},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, 1},
        {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, 1},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, 1},
        {"Alt+B", Qt::Key_B, Qt::AltModifier, 1},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 1},
        {"Return", Qt::Key_Return, Qt::NoModifier, 1},
        {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, 0},
        {"Ctrl alone", Qt::Key_Control, Qt::ControlModifier, 0},
        {"Alt alone", Qt::Key_Alt, Qt::AltModifier, 0},
    };
    for (const auto& each : cases) {
        warnings = 0;
        QTest::keyClick(&view, each.key, each.modifiers);
        EXPECT_EQ(warnings, each.warned) << each.name;
    }
}

} // namespace
} // namespace kelvo::test
