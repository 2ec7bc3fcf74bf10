#pragma once

#include <Tervex/Process/LocalProcess.h>
#include <Tervex/Support/DispatchQueue.h>
#include <Tervex/Support/QueueScheduler.h>
#include <Tervex/Terminal/Terminal.h>
#include <Tervex/Terminal/TerminalDelegate.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

// A local program on a pseudo-terminal with a complete terminal but no view: the program's
// output is parsed into `terminal`, its queries are answered through the engine, the images
// it draws are collected, and its end is reported once through `onEnd`.
class HeadlessTerminal : public TerminalDelegate, public LocalProcessDelegate {
public:
    struct Image {
        std::vector<std::uint8_t> bytes; // RGBA
        std::int64_t width;
        std::int64_t height;
    };

    // `queue` none means the main queue; all work on the terminal happens there.
    HeadlessTerminal(std::shared_ptr<DispatchQueue> queue, TerminalOptions options,
        std::function<void(std::optional<std::int32_t>)> onEnd);
    ~HeadlessTerminal() override;

    // Input for the program.
    virtual void send(std::span<const std::uint8_t> data);
    void send(const std::string& text);
    void changeScrollback(std::optional<std::int64_t> lines);

    std::unique_ptr<Terminal> terminal;
    std::unique_ptr<LocalProcess> process;
    std::function<void(std::optional<std::int32_t>)> onEnd;
    std::optional<std::string> dir;
    std::vector<Image> images;

    // TerminalDelegate
    void send(Terminal& source, std::span<const std::uint8_t> data) override;
    void mouseModeChanged(Terminal& source) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override;

    // LocalProcessDelegate
    void processTerminated(LocalProcess& source, std::optional<std::int32_t> exitCode) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    winsize getWindowSize() override;

    // The pixel size reported for any grid.
    static constexpr unsigned short pixelSize = 16;

private:
    std::shared_ptr<DispatchQueue> queue_;
    // Work scheduled on the queue holds this weakly: it finds the terminal only while it exists.
    std::shared_ptr<HeadlessTerminal*> self_;
    // Gives synchronized output its timeout on the terminal's queue.
    std::unique_ptr<QueueScheduler> scheduler_;
};

} // namespace tervex
