#pragma once

#include "terminal_state_v2.pb.h"

// Checks a semantic terminal state, a history page request and a history page before
// anything uses them. Each returns when its input is valid and otherwise throws
// KelvoTerminalStateV2ValidationError with the message of the first rule broken (or
// std::runtime_error should ICU's segmentation data fail to load). Nothing is repaired or
// kept; any thread may call them at any time.
namespace kelvo::KelvoTerminalStateV2Validator {

void validate(const terminal::v2::State& state);
void validate(const terminal::v2::HistoryPageRequest& request);
void validate(const terminal::v2::HistoryPage& page);

} // namespace kelvo::KelvoTerminalStateV2Validator
