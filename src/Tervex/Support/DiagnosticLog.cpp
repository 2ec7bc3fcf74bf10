/*
 * Passes diagnostic lines to one process-wide sink, or to standard output while none is set.
 */
#include <Tervex/Support/DiagnosticLog.h>

#include <cstdio>
#include <mutex>

namespace tervex {

namespace {

std::mutex& sinkLock()
{
    static std::mutex lock;
    return lock;
}

DiagnosticSink& installedSink()
{
    static DiagnosticSink sink;
    return sink;
}

} // namespace

void setDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(sinkLock());
    installedSink() = std::move(sink);
}

void writeDiagnostic(std::string_view line)
{
    // Held while the sink runs, so lines arrive one at a time; a sink that logs from within would
    // deadlock.
    std::lock_guard lock(sinkLock());
    if (installedSink()) {
        installedSink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace tervex
