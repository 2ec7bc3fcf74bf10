/*
 * Logs matching begin and end lines for GPU recovery intervals when profiling is switched on by
 * the environment.
 */
#include <Tervex/Qt/GpuRecoveryTrace.h>

#include <QLoggingCategory>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace tervex {

namespace {

Q_LOGGING_CATEGORY(profileLog, "MetalProfile", QtInfoMsg)

constexpr const char* intervalName = "Metal.Recovery";

} // namespace

bool GpuRecoveryTrace::isEnabled()
{
    static const bool enabled = [] {
        // Only the exact value "1" enables tracing; an unset variable or any other text leaves it
        // off.
        const char* value = std::getenv("TERVEX_PROFILE");
        return value && std::string_view(value) == "1";
    }();
    return enabled;
}

std::optional<std::uint64_t> GpuRecoveryTrace::begin()
{
    if (!isEnabled())
        return std::nullopt;
    static std::atomic<std::uint64_t> nextId{0};
    // The atomic increment gives concurrent callers different ids, starting at 1.
    const std::uint64_t id = ++nextId;
    qCInfo(profileLog, "begin %s id=%llu", intervalName, static_cast<unsigned long long>(id));
    return id;
}

void GpuRecoveryTrace::end(std::optional<std::uint64_t> id)
{
    // An empty id from a disabled begin makes this a no-op, so callers need no check of their own.
    if (id)
        qCInfo(profileLog, "end %s id=%llu", intervalName, static_cast<unsigned long long>(*id));
}

} // namespace tervex
