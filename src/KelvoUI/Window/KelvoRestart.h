#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvo {

// How a confirmed restart starts the new instance and ends this one.
struct KelvoRestartSteps {
    // Starts a second instance of this program; the reason when it could not.
    std::function<std::optional<QString>()> launchNewInstance;
    // Ends this instance once the new one runs.
    std::function<void()> quit;

    // This program again with its own arguments, then the application's normal quit.
    static KelvoRestartSteps application();
};

// Starts `program` with `arguments` apart from this process; the reason when it could not.
std::optional<QString> startDetachedProgram(const QString& program, const QStringList& arguments);

} // namespace kelvo
