#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <termios.h>

namespace kelvo {

// The line parameters. The raw value is also what the user sees for a case.
enum class KelvoSerialBaudRate { b1200,
    b2400,
    b4800,
    b9600,
    b19200,
    b38400,
    b57600,
    b115200,
    b230400 };
enum class KelvoSerialDataBits { five,
    six,
    seven,
    eight };
enum class KelvoSerialParity { none,
    even,
    odd };
enum class KelvoSerialStopBits { one,
    two };
enum class KelvoSerialFlowControl { none,
    hardware,
    software };

// Each setting's cases in the order the connection sheet offers them, with their raw values.
template <typename Setting>
struct KelvoSerialSettingTable;

template <>
struct KelvoSerialSettingTable<KelvoSerialBaudRate> {
    using RawValue = int;
    static constexpr std::array<std::pair<KelvoSerialBaudRate, RawValue>, 9> rows{{
        {KelvoSerialBaudRate::b1200, 1200},
        {KelvoSerialBaudRate::b2400, 2400},
        {KelvoSerialBaudRate::b4800, 4800},
        {KelvoSerialBaudRate::b9600, 9600},
        {KelvoSerialBaudRate::b19200, 19200},
        {KelvoSerialBaudRate::b38400, 38400},
        {KelvoSerialBaudRate::b57600, 57600},
        {KelvoSerialBaudRate::b115200, 115200},
        {KelvoSerialBaudRate::b230400, 230400},
    }};
};

template <>
struct KelvoSerialSettingTable<KelvoSerialDataBits> {
    using RawValue = int;
    static constexpr std::array<std::pair<KelvoSerialDataBits, RawValue>, 4> rows{{
        {KelvoSerialDataBits::five, 5},
        {KelvoSerialDataBits::six, 6},
        {KelvoSerialDataBits::seven, 7},
        {KelvoSerialDataBits::eight, 8},
    }};
};

template <>
struct KelvoSerialSettingTable<KelvoSerialParity> {
    using RawValue = std::string_view;
    static constexpr std::array<std::pair<KelvoSerialParity, RawValue>, 3> rows{{
        {KelvoSerialParity::none, "无"},
        {KelvoSerialParity::even, "偶校验"},
        {KelvoSerialParity::odd, "奇校验"},
    }};
};

template <>
struct KelvoSerialSettingTable<KelvoSerialStopBits> {
    using RawValue = int;
    static constexpr std::array<std::pair<KelvoSerialStopBits, RawValue>, 2> rows{{
        {KelvoSerialStopBits::one, 1},
        {KelvoSerialStopBits::two, 2},
    }};
};

template <>
struct KelvoSerialSettingTable<KelvoSerialFlowControl> {
    using RawValue = std::string_view;
    static constexpr std::array<std::pair<KelvoSerialFlowControl, RawValue>, 3> rows{{
        {KelvoSerialFlowControl::none, "无"},
        {KelvoSerialFlowControl::hardware, "RTS/CTS"},
        {KelvoSerialFlowControl::software, "XON/XOFF"},
    }};
};

// allCases, rawValue, id and construction from a raw value, for any of the five settings.
template <typename Setting>
struct KelvoSerialSetting {
    using Table = KelvoSerialSettingTable<Setting>;
    using RawValue = typename Table::RawValue;

    static constexpr std::array<Setting, Table::rows.size()> allCases()
    {
        std::array<Setting, Table::rows.size()> cases{};
        std::transform(Table::rows.begin(), Table::rows.end(), cases.begin(), [](const auto& row) { return row.first; });
        return cases;
    }

    static constexpr RawValue rawValue(Setting setting)
    {
        for (const auto& [candidate, raw] : Table::rows) {
            if (candidate == setting)
                return raw;
        }
        return Table::rows.front().second;
    }

    static constexpr RawValue id(Setting setting) { return rawValue(setting); }

    // A raw value outside the table, compared exactly, gives none.
    static constexpr std::optional<Setting> fromRawValue(RawValue raw)
    {
        for (const auto& [candidate, value] : Table::rows) {
            if (value == raw)
                return candidate;
        }
        return std::nullopt;
    }
};

template <typename Setting>
concept KelvoSerialSettingKind = requires
{
    typename KelvoSerialSettingTable<Setting>::RawValue;
};

template <KelvoSerialSettingKind Setting>
constexpr auto rawValue(Setting setting)
{
    return KelvoSerialSetting<Setting>::rawValue(setting);
}

// The platform's speed constant for the rate (on Linux an encoded value, not the rate itself).
speed_t termiosValue(KelvoSerialBaudRate rate);

struct KelvoSerialConfiguration {
    std::string devicePath{};
    KelvoSerialBaudRate baudRate = KelvoSerialBaudRate::b115200;
    KelvoSerialDataBits dataBits = KelvoSerialDataBits::eight;
    KelvoSerialParity parity = KelvoSerialParity::none;
    KelvoSerialStopBits stopBits = KelvoSerialStopBits::one;
    KelvoSerialFlowControl flowControl = KelvoSerialFlowControl::none;

    // "115200 · 8N1 · 无": the line parameters without the device path.
    std::string summary() const;

    bool operator==(const KelvoSerialConfiguration&) const = default;

private:
    std::string_view parityLetter() const;
};

// Raw mode, then the configuration's speed, character format and flow control; CLOCAL and CREAD
// set. Returns false when the platform refuses the speed.
bool applyLineSettings(termios& record, const KelvoSerialConfiguration& configuration);

} // namespace kelvo
