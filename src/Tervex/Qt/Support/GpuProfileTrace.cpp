/*
 * Logs begin and end lines for stretches of GPU work while profiling is on. Recoveries and frame
 * intervals draw their ids from one process-wide counter, so a begin line can be paired with its
 * end line by id even when intervals overlap.
 */
#include <Tervex/Qt/Support/GpuProfileTrace.h>

#include <QLoggingCategory>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace tervex {

namespace {

Q_LOGGING_CATEGORY(profileLog, "MetalProfile", QtInfoMsg)

constexpr const char* recoveryName = "Metal.Recovery";

std::uint64_t nextId()
{
    // The first id is 1, and the atomic increment keeps two threads from getting the same one.
    static std::atomic<std::uint64_t> lastId{0};
    return ++lastId;
}

void logEdge(const char* edge, const char* name, std::uint64_t id)
{
    qCInfo(profileLog, "%s %s id=%llu", edge, name, static_cast<unsigned long long>(id));
}

} // namespace

bool GpuRecoveryTrace::isEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("TERVEX_PROFILE");
        return value && std::string_view(value) == "1";
    }();
    return enabled;
}

std::optional<std::uint64_t> GpuRecoveryTrace::begin()
{
    if (!isEnabled())
        return std::nullopt;
    const std::uint64_t id = nextId();
    logEdge("begin", recoveryName, id);
    return id;
}

void GpuRecoveryTrace::end(std::optional<std::uint64_t> id)
{
    // An empty id, which begin() gives while profiling is off, logs nothing.
    if (id)
        logEdge("end", recoveryName, *id);
}

GpuTraceInterval::GpuTraceInterval(const char* name)
    : name_(name)
    , id_(nextId())
{
    if (GpuRecoveryTrace::isEnabled())
        logEdge("begin", name_, id_);
}

void GpuTraceInterval::end()
{
    // The destructor calls this too, so clearing the flag here keeps an explicit end() from being
    // logged twice.
    if (!std::exchange(open_, false))
        return;
    if (GpuRecoveryTrace::isEnabled())
        logEdge("end", name_, id_);
}

} // namespace tervex
