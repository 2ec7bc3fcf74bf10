#pragma once

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>
#include <KelvoApp/Terminal/KelvoTerminalBridgeView.h>

#include <Tervex/Qt/View/TerminalView.h>

#include <optional>
#include <string>

namespace kelvo::test {

// A bridge's view for tests: a real terminal view, the theme the test sets, imports counted
// (and refused on demand), and a displayed row the test may pin as if the user had scrolled.
class TestBridgeView final : public KelvoTerminalBridgeView {
public:
    TestBridgeView(std::int64_t columns, std::int64_t rows)
        : view_(QRect(), std::nullopt, options(columns, rows))
    {
    }

    // A factory whose views the test reaches through `made`, newest last.
    static KelvoTerminalBridgeViewFactory factory(std::vector<TestBridgeView*>& made)
    {
        return [&made](KelvoTerminalBridge&, std::int64_t columns, std::int64_t rows) {
            auto view = std::make_unique<TestBridgeView>(columns, rows);
            made.push_back(view.get());
            return view;
        };
    }

    QWidget* widget() override { return &view_; }
    void feed(std::string_view bytes) override { view_.feed(bytes); }
    void resizeTerminal(std::int64_t columns, std::int64_t rows) override { view_.getTerminal().resize(columns, rows); }
    void setAcceptsUserInput(bool) override { }
    void applyCurrentAppearance() override { }
    void importState(const tervex::TerminalStateImport& state) override
    {
        ++imports;
        if (refuseImports)
            throw tervex::TerminalStateImportError("refused");
        lastImport = state;
        view_.importState(state);
    }
    Viewport importedDisplayViewport() const override
    {
        if (pinnedRow)
            return {*pinnedRow, false};
        const auto viewport = view_.importedDisplayViewport();
        return {viewport.row, viewport.followsOutput};
    }
    KelvoTerminalColorTheme colorTheme() const override { return theme; }
    tervex::Scheduler* frameScheduler() override { return frames ? frames : &view_.scheduler(); }

    std::int64_t loadedRows() const { return lastImport ? static_cast<std::int64_t>(lastImport->primary.rows.size()) : 0; }

    // Row `row` of the primary screen as text, without the blanks imports fill rows with.
    std::string rowText(std::int64_t row) const
    {
        std::string text = view_.getTerminal().normalBuffer->lines()[row].translateToString(true);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // The newest row of the primary screen that reads exactly `text`, if any.
    std::optional<std::int64_t> rowReading(const std::string& text) const
    {
        for (std::int64_t row = view_.getTerminal().normalBuffer->lines().count() - 1; row >= 0; --row) {
            if (rowText(row) == text)
                return row;
        }
        return std::nullopt;
    }

    const tervex::TerminalView& terminalView() const { return view_; }

    int imports = 0;
    bool refuseImports = false;
    std::optional<tervex::TerminalStateImport> lastImport;
    std::optional<std::int64_t> pinnedRow;
    // The frames the bridge paces its drawing by; the view's own unless set.
    tervex::Scheduler* frames = nullptr;
    KelvoTerminalColorTheme theme = KelvoTerminalColorTheme::kelvo;

private:
    static tervex::TerminalOptions options(std::int64_t columns, std::int64_t rows)
    {
        tervex::TerminalOptions options = tervex::TerminalOptions::defaultOptions();
        options.cols = columns;
        options.rows = rows;
        return options;
    }

    tervex::TerminalView view_;
};

} // namespace kelvo::test
