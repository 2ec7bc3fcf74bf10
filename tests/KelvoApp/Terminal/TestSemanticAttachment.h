/*
 * Stands in for a live terminal attachment with no server behind it. Events given to push() enter
 * one shared stream, which events() hands to the consumer, while a history request travels the
 * other way and ends as an entry in requests. Input, resize and detach finish at once without
 * effect. The stream is held by shared_ptr, so a consumer may keep it after the attachment is gone
 * and still see it finished.
 */
#pragma once

#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::test {

// A semantic attachment whose events the test pushes and whose history requests it records.
class SemanticAttachment final : public KelvoTerminalAttaching {
public:
    explicit SemanticAttachment(std::uint32_t historyPaging = 1, std::uint32_t rows = 2, std::uint32_t columns = 80)
        : historyPaging_(historyPaging)
    {
        terminal_.id = "t";
        terminal_.rows = rows;
        terminal_.columns = columns;
    }
    // As the product's attachments do, its end finishes its events, which ends the bridge's loop.
    ~SemanticAttachment() override { events_->finish(); }

    const KelvoTerminalSummary& terminal() const override { return terminal_; }
    const std::string& history() const override { return none_; }
    const std::optional<KelvoTerminalSnapshot>& snapshot() const override { return snapshot_; }
    bool readOnly() const override { return false; }
    const std::string& resumeToken() const override { return none_; }
    // Fixed at 2, while the paging version below comes from the constructor, so a test can vary
    // paging alone.
    std::uint32_t semanticStateVersion() const override { return 2; }
    std::uint32_t historyPagingVersion() const override { return historyPaging_; }
    std::shared_ptr<KelvoTerminalEventStream> events() const override { return events_; }
    asio::awaitable<void> sendInput(std::string) override { co_return; }
    asio::awaitable<void> resize(KelvoTerminalSize) override { co_return; }
    asio::awaitable<void> requestHistory(terminal::v2::Anchor before, std::uint32_t maximumRows) override
    {
        // No rows are sent in answer; a test that wants a reply pushes the event itself.
        requests.push_back({before.logical_line_id(), maximumRows});
        co_return;
    }
    asio::awaitable<void> detach() override { co_return; }

    void push(KelvoTerminalEvent event) { events_->push(std::move(event)); }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> requests;

private:
    KelvoTerminalSummary terminal_;
    // The accessors return references, so they need a member that lives as long as the attachment.
    std::string none_;
    std::optional<KelvoTerminalSnapshot> snapshot_;
    std::uint32_t historyPaging_;
    std::shared_ptr<KelvoTerminalEventStream> events_ = std::make_shared<KelvoTerminalEventStream>();
};

} // namespace kelvo::test
