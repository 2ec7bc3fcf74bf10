#pragma once

#include <string>

namespace kelvo {

// The connection state of one host's workspace. Only the payload of the current case counts.
class KelvoWorkspaceStatus {
public:
    enum class Case { reconnecting,
        failed,
        disconnected,
        connecting,
        connected };

    static KelvoWorkspaceStatus reconnecting(int attempt) { return {Case::reconnecting, attempt, {}}; }
    static KelvoWorkspaceStatus failed(std::string message) { return {Case::failed, 0, std::move(message)}; }
    static KelvoWorkspaceStatus disconnected() { return {Case::disconnected, 0, {}}; }
    static KelvoWorkspaceStatus connecting() { return {Case::connecting, 0, {}}; }
    static KelvoWorkspaceStatus connected() { return {Case::connected, 0, {}}; }

    Case statusCase() const { return case_; }
    // The attempt of `reconnecting`, 0 otherwise.
    int attempt() const { return attempt_; }
    // The message of `failed`, empty otherwise.
    const std::string& message() const { return message_; }

    friend bool operator==(const KelvoWorkspaceStatus&, const KelvoWorkspaceStatus&) = default;

private:
    KelvoWorkspaceStatus(Case statusCase, int attempt, std::string message)
        : case_(statusCase)
        , attempt_(attempt)
        , message_(std::move(message))
    {
    }

    Case case_;
    int attempt_;
    std::string message_;
};

} // namespace kelvo
