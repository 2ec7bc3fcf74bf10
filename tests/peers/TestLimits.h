#pragma once

#include <chrono>

namespace kelvo::test {

// How long a test waits for an event from a real peer (sshd, the test host, a shell, the
// keyring, a display) before it fails. Only a guard against hanging: generous enough for a
// loaded two-core machine, and never the thing a test checks.
inline constexpr std::chrono::seconds liveWaitLimit{90};
inline constexpr int liveWaitMilliseconds = int(std::chrono::milliseconds(liveWaitLimit).count());

} // namespace kelvo::test
