#pragma once

#include <Tervex/Qt/Support/QtMainQueue.h>
#include <Tervex/Qt/View/TerminalViewDelegate.h>
#include <Tervex/Support/DispatchQueue.h>

#include <QFont>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervex {
class TerminalView;
}

// Waits until the view's image files decoded off the GUI thread have arrived; false when they
// did not within the live-wait limit.
bool settleImageDecodes(tervex::TerminalView& view);

// DejaVu Sans Mono loaded from its file, so that metrics do not depend on the desktop's fonts.
QFont testMonoFont(double pointSize = 12);

// The Qt event loop as the main queue, for one test's life.
class ScopedQtMainQueue {
public:
    ScopedQtMainQueue() { tervex::DispatchQueue::setMain(std::make_shared<tervex::QtMainQueue>()); }
    ~ScopedQtMainQueue() { tervex::DispatchQueue::setMain(nullptr); }
};

// Records what a view reports to its owner.
class RecordingViewDelegate : public tervex::TerminalViewDelegate {
public:
    void sizeChanged(tervex::TerminalView&, std::int64_t cols, std::int64_t rows) override { sizes.emplace_back(cols, rows); }
    void setTerminalTitle(tervex::TerminalView&, const std::string& title) override { titles.push_back(title); }
    void hostCurrentDirectoryUpdate(tervex::TerminalView&, const std::optional<std::string>& directory) override
    {
        directories.push_back(directory);
    }
    void send(tervex::TerminalView&, std::span<const std::uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void scrolled(tervex::TerminalView&, double position) override { positions.push_back(position); }
    void rangeChanged(tervex::TerminalView&, std::int64_t startY, std::int64_t endY) override { ranges.emplace_back(startY, endY); }
    void bell(tervex::TerminalView&) override { events.push_back("bell"); }

    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> directories;
    std::string sent;
    std::vector<double> positions;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<std::string> events;
};
