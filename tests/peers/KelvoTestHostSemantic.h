#pragma once

#include <Tervex/Terminal/Terminal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

namespace kelvo::test {

// A live terminal as the test host serves it semantically: the shell's output parsed by the
// engine, exported as whole states of the screen with the newest rows of its history, and older
// rows as history pages. Every row is a logical line of its own; a resize starts a new epoch.
// Fed from the shell's thread, read from the server's; its own lock guards both.
class KelvoTestHostSemantic {
public:
    static constexpr std::int64_t scrollback = 20'000;
    // History rows a state carries above the screen; older ones come in pages.
    static constexpr std::int64_t stateHistoryRows = 200;

    KelvoTestHostSemantic(std::int64_t rows, std::int64_t columns);
    ~KelvoTestHostSemantic();

    void feed(const std::string& output);
    // True when the size changed. Listeners are not told: the caller resizes under the host's
    // lock, which they take.
    bool resize(std::int64_t rows, std::int64_t columns);

    // Told after each output, outside the lock.
    void listen(int id, std::function<void()> changed);
    void unlisten(int id);

    // The chunks of the current state, each a terminal event without its IDs.
    std::vector<v1::TerminalEvent> stateEvents();
    // The chunks of the page that answers the request.
    std::vector<v1::TerminalEvent> historyPageEvents(const terminal::v2::HistoryPageRequest& request);

private:
    struct Styles;

    terminal::v2::Row row(tervex::Buffer& buffer, std::int64_t ringIndex, std::uint64_t line, std::uint64_t version,
        Styles& styles) const;
    std::uint64_t lineID(std::int64_t ringIndex) const;
    void fillScreen(terminal::v2::Screen& screen, tervex::Buffer& buffer, bool primary, std::uint64_t version, Styles& styles) const;
    std::uint64_t nextGeneration();

    mutable std::mutex mutex_;
    std::unique_ptr<tervex::Terminal> terminal_;
    std::string epoch_;
    // The style IDs of the epoch, by the style's encoding without its ID.
    std::unordered_map<std::string, std::uint32_t> styleIDs_;
    std::uint64_t generation_ = 0;
    std::uint64_t requestID_ = 0;
    // The alternate screen's lines are numbered apart from the primary's, far above them.
    std::uint64_t alternateLines_ = 1ull << 40;
    std::map<int, std::function<void()>> listeners_;
};

} // namespace kelvo::test
