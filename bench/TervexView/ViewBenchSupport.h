#pragma once

#include <QApplication>

#include <string>

namespace tervex {

// One offscreen application for the whole run.
inline QApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "TervexView-bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left alive to the end: destroyed among the exit handlers it would outlive Qt's own statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A row of 200 columns: bold, true colour, underline, box drawing and blocks, wide characters
// in reverse video, dim italic.
inline std::string mixedRow(int row)
{
    static const char* const pieces[] = {"\x1b[1;31mbold red  ", "\x1b[0;38;2;10;200;30mtruecolour", "\x1b[0;4munder line",
        "\x1b[0m\xe2\x94\x80\xe2\x94\x82\xe2\x94\x8c\xe2\x94\x90\xe2\x96\x8cplain",
        "\x1b[0;7m\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe4\xb8\xb2", "\x1b[0;2;3mdim italic"};
    std::string text;
    for (int col = 0; col < 200; col += 10)
        text += pieces[(col / 10 + row) % 6];
    return text + "\x1b[0m";
}

} // namespace tervex
