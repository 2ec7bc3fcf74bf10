#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// The serial devices offered to the user: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyAMA*
// and /dev/rfcomm*, and the stable links of /dev/serial/by-id beside them.
class KelvoSerialPortDiscovery {
public:
    KelvoSerialPortDiscovery() = delete;

    // The names under /dev that serial lines go by.
    static constexpr std::array<std::string_view, 5> deviceNamePrefixes{"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"};
    // udev's links named after the device's maker and serial number, relative to /dev.
    static constexpr std::string_view stableLinkFolder = "serial/by-id";

    // Device paths sorted as a file manager sorts names; empty when /dev cannot be listed.
    static std::vector<std::string> availablePorts();

    // The same over other folders: deviceFolder stands for /dev, ttyClassFolder for /sys/class/tty.
    static std::vector<std::string> availablePorts(const std::filesystem::path& deviceFolder,
        const std::filesystem::path& ttyClassFolder);

    // Case-insensitive, with runs of digits compared by their numeric value.
    static bool ordersBefore(std::string_view left, std::string_view right);
};

} // namespace kelvo
