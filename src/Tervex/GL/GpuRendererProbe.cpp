/*
 * Runs both ends of the renderer probe: the child prints one prefixed line and exits, and the
 * parent starts it, waits and picks that line out of its output. useChildProcess must come before
 * childRendererName for a child to be used.
 */
#include <Tervex/GL/GpuRendererProbe.h>

#include <Tervex/GL/GpuTerminalSurface.h>

#include <QGuiApplication>
#include <QProcess>

#include <cstdio>
#include <cstring>

namespace tervex {

namespace {

constexpr const char* answerPrefix = "renderer:";
// Long enough for a loaded machine to start a GUI process; a child that hangs in the driver
// counts as no context.
constexpr int childTimeoutMs = 10000;

std::optional<QString>& childProgram()
{
    static std::optional<QString> program;
    return program;
}

} // namespace

std::optional<int> GpuRendererProbe::runIfAsked(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], argument) != 0)
        return std::nullopt;
    QGuiApplication application(argc, argv);
    std::printf("%s%s\n", answerPrefix, GpuTerminalSurface::rendererName().c_str());
    // Pushes the answer into the pipe before `main` gets its exit status.
    std::fflush(stdout);
    return 0;
}

void GpuRendererProbe::useChildProcess(const QString& program) { childProgram() = program; }

std::optional<std::string> GpuRendererProbe::childRendererName()
{
    if (!childProgram())
        return std::nullopt;
    // The static runs the child once and blocks the caller meanwhile; a failure is kept as an
    // empty name and not tried again.
    static const std::string name = [] {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(*childProgram(), QStringList{QString::fromLatin1(argument)});
        // Also false when the program could not be started.
        if (!child.waitForFinished(childTimeoutMs)) {
            child.kill();
            child.waitForFinished(childTimeoutMs);
            return std::string();
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return std::string();
        return parseAnswer(child.readAllStandardOutput());
    }();
    return name;
}

std::string GpuRendererProbe::parseAnswer(const QByteArray& output)
{
    // Other output may surround the answer, so the first line with the prefix counts; trimming
    // also drops a carriage return.
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(answerPrefix))
            return line.mid(qsizetype(std::strlen(answerPrefix))).trimmed().toStdString();
    }
    return {};
}

} // namespace tervex
