/*
 * Supplies the two steps of a restart as separate callables: one launches a detached copy of the
 * running program, the other posts a quit to the event loop instead of quitting inside the caller.
 */
#include <KelvoUI/Window/KelvoRestart.h>

#include <QCoreApplication>
#include <QProcess>

namespace kelvo {

KelvoRestartSteps KelvoRestartSteps::application()
{
    return {
        .launchNewInstance =
            [] {
                // The first argument is the program name, so `mid(1)` drops it: "app -x" passes on
                // only "-x".
                return startDetachedProgram(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
            },
        .quit = [] { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); },
    };
}

std::optional<QString> startDetachedProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!process.startDetached())
        return process.errorString();
    return std::nullopt;
}

} // namespace kelvo
