/*
 * Builds each log line whole, newline included, and hands it to standard error in one call.
 */
#include <KelvoApp/Support/KelvoLogger.h>

#include <cstdio>

namespace kelvo {

void KelvoLogger::write(std::string_view level, std::string_view message) const
{
    std::string line = subsystem_ + " " + category_ + " " + std::string(level) + ": " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace kelvo
