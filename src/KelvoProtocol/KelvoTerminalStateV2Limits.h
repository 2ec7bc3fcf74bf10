#pragma once

#include <cstdint>

// The fixed bounds of a semantic terminal state, its history pages and history requests.
// Every upper bound is inclusive; text lengths are counted in UTF-8 bytes.
namespace kelvo::KelvoTerminalStateV2Limits {

inline constexpr std::uint32_t schemaVersion = 2;
inline constexpr std::int64_t epochBytes = 16;
inline constexpr std::int64_t maxEncodedStateBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t maxEncodedHistoryPageBytes = 4 * 1024 * 1024;
inline constexpr std::uint32_t maxDimension = 1000;
inline constexpr std::int64_t maxIncludedRows = 4096;
inline constexpr std::int64_t maxHistoryPageRows = 512;
inline constexpr std::int64_t maxCells = 1'000'000;
inline constexpr std::int64_t maxGraphemeBytes = 256;
inline constexpr std::int64_t maxStyles = 4096;
inline constexpr std::int64_t maxHyperlinks = 4096;
inline constexpr std::int64_t maxHyperlinkURIBytes = 16'384;
inline constexpr std::int64_t maxHyperlinkExplicitIDBytes = 1024;
inline constexpr std::int64_t maxTitleBytes = 512;
inline constexpr std::int64_t maxWorkingDirectoryBytes = 16'384;

} // namespace kelvo::KelvoTerminalStateV2Limits
