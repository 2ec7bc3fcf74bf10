#include <KelvoCore/Transport/KelvoTrace.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace kelvo {

void kelvoTrace(std::string_view text)
{
    // Read at every call so that a test or a user can switch tracing on at run time.
    const char* setting = std::getenv("KELVO_TRACE");
    if (setting == nullptr || std::strcmp(setting, "1") != 0) {
        return;
    }
    std::string line = "[KelvoCore] ";
    line.append(text);
    line.push_back('\n');
    // One write, so that lines of several threads do not interleave.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace kelvo
