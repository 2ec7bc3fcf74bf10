/*
 * Tags messages with a subsystem and category fixed at construction; both levels go through one
 * private writer.
 */
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// Lines on standard error: "<subsystem> <category> <level>: <message>".
class KelvoLogger {
public:
    KelvoLogger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem))
        , category_(std::move(category))
    {
    }

    void info(std::string_view message) const { write("info", message); }
    void error(std::string_view message) const { write("error", message); }

private:
    // Ends the line itself, so messages are passed without a newline.
    void write(std::string_view level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

} // namespace kelvo
