#include "KelvoTestHostSemantic.h"

#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>
#include <Tervex/Support/UTF8.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kelvo::test {
namespace {

namespace v2 = terminal::v2;
using Attribute = tervex::Attribute;

constexpr std::size_t chunkBytes = 256 * 1024;

std::string randomEpoch()
{
    std::string bytes(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 16);
    return bytes;
}

v2::Anchor anchor(std::uint64_t line)
{
    v2::Anchor result;
    result.set_logical_line_id(line);
    return result;
}

void setColor(v2::Color& color, const Attribute::Color& cell)
{
    switch (cell.kind) {
    case Attribute::Color::Case::ansi256: color.set_palette_index(cell.code()); break;
    case Attribute::Color::Case::trueColor: color.set_rgb(cell.significantPayload()); break;
    default: color.set_default_color(true); break;
    }
}

// The xterm palette: 16 colours, the 6x6x6 cube, 24 greys.
std::uint32_t indexedRGB(std::uint32_t index)
{
    static const std::uint32_t ansi[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    if (index < 16)
        return ansi[index];
    if (index < 232) {
        const std::uint32_t i = index - 16;
        const auto level = [](std::uint32_t v) { return v == 0 ? 0u : 55 + v * 40; };
        return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
    }
    const std::uint32_t grey = 8 + (index - 232) * 10;
    return grey << 16 | grey << 8 | grey;
}

template <class Chunk>
std::vector<v1::TerminalEvent> chunked(const std::string& payload, Chunk* (v1::TerminalEvent::*mutableChunk)())
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
    const std::string transfer = randomEpoch();
    const std::size_t count = std::max<std::size_t>(1, (payload.size() + chunkBytes - 1) / chunkBytes);
    std::vector<v1::TerminalEvent> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        Chunk& chunk = *(events[i].*mutableChunk)();
        chunk.set_transfer_id(transfer);
        chunk.set_chunk_index(static_cast<std::uint32_t>(i));
        chunk.set_chunk_count(static_cast<std::uint32_t>(count));
        chunk.set_total_size(static_cast<std::uint32_t>(payload.size()));
        chunk.set_sha256(reinterpret_cast<const char*>(digest), sizeof digest);
        chunk.set_data(payload.substr(i * chunkBytes, chunkBytes));
    }
    return events;
}

} // namespace

// The styles one message names. IDs hold for the whole epoch, numbered from 1 in the order
// first met, so that a page's rows and a state's agree on them.
struct KelvoTestHostSemantic::Styles {
    std::unordered_map<std::string, std::uint32_t>& ids;
    google::protobuf::RepeatedPtrField<v2::Style> table;
    std::unordered_set<std::uint32_t> named;

    std::uint32_t id(const Attribute& attribute)
    {
        if (attribute.justColor() == Attribute::empty().justColor() && attribute.style.rawValue == 0 && attribute.underlineStyle == tervex::UnderlineStyle::none)
            return 0;
        v2::Style style;
        setColor(*style.mutable_foreground(), attribute.fg);
        setColor(*style.mutable_background(), attribute.bg);
        setColor(*style.mutable_underline_color(), attribute.underlineColor.value_or(Attribute::Color::defaultColor()));
        const std::uint8_t flags = attribute.style.rawValue;
        using S = tervex::CharacterStyle;
        style.set_intensity((flags & S::bold) ? v2::INTENSITY_BOLD : (flags & S::dim) ? v2::INTENSITY_FAINT
                                                                                      : v2::INTENSITY_NORMAL);
        style.set_underline(v2::Underline(attribute.underlineStyle != tervex::UnderlineStyle::none ? int(attribute.underlineStyle)
                : (flags & S::underline)                                                           ? int(v2::UNDERLINE_SINGLE)
                                                                                                   : int(v2::UNDERLINE_NONE)));
        style.set_blink((flags & S::blink) ? v2::BLINK_SLOW : v2::BLINK_NONE);
        style.set_italic(flags & S::italic);
        style.set_reverse(flags & S::inverse);
        style.set_invisible(flags & S::invisible);
        style.set_strikethrough(flags & S::crossedOut);
        const std::string key = style.SerializeAsString();
        const std::uint32_t id = ids.emplace(key, static_cast<std::uint32_t>(ids.size() + 1)).first->second;
        if (named.insert(id).second) {
            style.set_id(id);
            *table.Add() = std::move(style);
        }
        return id;
    }
};

KelvoTestHostSemantic::KelvoTestHostSemantic(std::int64_t rows, std::int64_t columns)
    : epoch_(randomEpoch())
{
    tervex::TerminalOptions options = tervex::TerminalOptions::defaultOptions();
    options.cols = columns;
    options.rows = rows;
    options.scrollback = scrollback;
    terminal_ = std::make_unique<tervex::Terminal>(nullptr, options);
}

KelvoTestHostSemantic::~KelvoTestHostSemantic() = default;

void KelvoTestHostSemantic::feed(const std::string& output)
{
    std::map<int, std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        terminal_->feed(output);
        listeners = listeners_;
    }
    for (const auto& [id, changed] : listeners)
        changed();
}

bool KelvoTestHostSemantic::resize(std::int64_t rows, std::int64_t columns)
{
    std::lock_guard lock(mutex_);
    rows = std::clamp<std::int64_t>(rows, 1, 1000);
    columns = std::clamp<std::int64_t>(columns, 2, 1000);
    if (rows == terminal_->rows && columns == terminal_->cols)
        return false;
    terminal_->resize(columns, rows);
    // Reflow renumbers rows: the old anchors no longer hold.
    epoch_ = randomEpoch();
    styleIDs_.clear();
    return true;
}

void KelvoTestHostSemantic::listen(int id, std::function<void()> changed)
{
    std::lock_guard lock(mutex_);
    listeners_[id] = std::move(changed);
}

void KelvoTestHostSemantic::unlisten(int id)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

std::uint64_t KelvoTestHostSemantic::lineID(std::int64_t ringIndex) const
{
    return static_cast<std::uint64_t>(terminal_->normalBuffer->totalLinesTrimmed() + ringIndex + 1);
}

v2::Row KelvoTestHostSemantic::row(tervex::Buffer& buffer, std::int64_t ringIndex, std::uint64_t line,
    std::uint64_t version, Styles& styles) const
{
    v2::Row result;
    *result.mutable_start() = anchor(line);
    result.set_row_version(version);
    const tervex::BufferLine& cells = buffer.lines()[ringIndex];
    const std::int64_t columns = std::min(cells.count(), terminal_->cols);
    for (std::int64_t column = 0; column < columns; ++column) {
        const tervex::CharData& cell = cells[column];
        if (cell.width <= 0)
            continue;
        const std::int64_t width = std::min<std::int64_t>(cell.width, 2);
        if (column + width > terminal_->cols)
            break;
        std::string grapheme;
        for (const char32_t scalar : terminal_->getCharacter(cell))
            tervex::utf8::append(grapheme, scalar);
        const std::uint32_t style = styles.id(cell.attribute);
        if (grapheme.empty() || grapheme == std::string(1, '\0')) {
            if (style == 0)
                continue;
            grapheme.assign(1, ' '); // not = " ": GCC 12 misreads that as an overlapping copy
        }
        v2::Cell& out = *result.add_cells();
        out.set_column(static_cast<std::uint32_t>(column));
        out.set_grapheme(std::move(grapheme));
        out.set_width(static_cast<std::uint32_t>(width));
        out.set_style_id(style);
        column += width - 1;
    }
    return result;
}

void KelvoTestHostSemantic::fillScreen(v2::Screen& screen, tervex::Buffer& buffer, bool primary, std::uint64_t version,
    Styles& styles) const
{
    const std::int64_t rows = terminal_->rows;
    const std::int64_t screenTop = buffer.yBase();
    const std::int64_t first = primary ? std::max<std::int64_t>(0, screenTop - stateHistoryRows) : screenTop;
    const std::uint64_t base = primary ? 0 : alternateLines_;
    for (std::int64_t index = first; index < screenTop + rows; ++index) {
        const std::uint64_t line = primary ? lineID(index) : base + static_cast<std::uint64_t>(index - screenTop) + 1;
        *screen.add_included_rows() = row(buffer, index, line, version, styles);
    }
    screen.set_viewport_start(static_cast<std::uint32_t>(screenTop - first));
    v2::Cursor& cursor = *screen.mutable_cursor();
    cursor.set_x(static_cast<std::uint32_t>(std::clamp<std::int64_t>(buffer.x(), 0, terminal_->cols - 1)));
    cursor.set_y(static_cast<std::uint32_t>(std::clamp<std::int64_t>(buffer.y(), 0, rows - 1)));
    cursor.set_shape(v2::CURSOR_SHAPE_BLOCK);
    cursor.set_visible(!terminal_->cursorHidden);
    cursor.set_version(version);
    const v2::Anchor& rowStart = screen.included_rows(static_cast<int>(screen.viewport_start() + cursor.y())).start();
    *cursor.mutable_anchor() = anchor(rowStart.logical_line_id());
    cursor.mutable_anchor()->set_cell_offset(cursor.x());
    const auto& included = screen.included_rows();
    *screen.mutable_oldest_available() = primary ? anchor(lineID(0)) : included[0].start();
    *screen.mutable_newest_available() = included[included.size() - 1].start();
    *screen.mutable_included_start() = included[0].start();
    *screen.mutable_included_end() = included[included.size() - 1].start();
    const std::int64_t top = std::clamp<std::int64_t>(buffer.scrollTop(), 0, rows - 1);
    screen.set_scroll_margin_top(static_cast<std::uint32_t>(top));
    screen.set_scroll_margin_bottom(static_cast<std::uint32_t>(std::clamp<std::int64_t>(buffer.scrollBottom() + 1, top + 1, rows)));
    screen.set_scroll_margin_left(0);
    screen.set_scroll_margin_right(static_cast<std::uint32_t>(terminal_->cols));
    for (std::int64_t column = 0; column < terminal_->cols && column < static_cast<std::int64_t>(buffer.tabStops.size()); ++column) {
        if (buffer.tabStops[static_cast<std::size_t>(column)])
            screen.add_tab_stops(static_cast<std::uint32_t>(column));
    }
}

std::uint64_t KelvoTestHostSemantic::nextGeneration() { return ++generation_; }

std::vector<v1::TerminalEvent> KelvoTestHostSemantic::stateEvents()
{
    std::lock_guard lock(mutex_);
    const std::uint64_t generation = nextGeneration();
    Styles styles{styleIDs_, {}, {}};
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch(epoch_);
    state.set_generation(generation);
    state.set_rows(static_cast<std::uint32_t>(terminal_->rows));
    state.set_cols(static_cast<std::uint32_t>(terminal_->cols));
    state.set_active_screen(terminal_->isCurrentBufferAlternate() ? v2::SCREEN_KIND_ALTERNATE : v2::SCREEN_KIND_PRIMARY);
    fillScreen(*state.mutable_primary(), *terminal_->normalBuffer, true, generation, styles);
    fillScreen(*state.mutable_alternate(), *terminal_->altBuffer, false, generation, styles);
    *state.mutable_styles() = styles.table;
    v2::Modes& modes = *state.mutable_modes();
    modes.set_application_cursor_keys(terminal_->applicationCursor);
    modes.set_bracketed_paste(terminal_->bracketedPasteMode);
    modes.set_origin(terminal_->originMode);
    modes.set_insert(terminal_->insertMode);
    modes.set_auto_wrap(terminal_->wraparound);
    v2::Palette& palette = *state.mutable_palette();
    for (std::uint32_t index = 0; index < 256; ++index)
        palette.add_indexed_rgb(indexedRGB(index));
    palette.set_foreground_rgb(0xE5E5E5);
    palette.set_background_rgb(0x000000);
    KelvoTerminalStateV2Validator::validate(state);
    return chunked(state.SerializeAsString(), &v1::TerminalEvent::mutable_semantic_state_chunk);
}

std::vector<v1::TerminalEvent> KelvoTestHostSemantic::historyPageEvents(const v2::HistoryPageRequest& request)
{
    std::lock_guard lock(mutex_);
    v2::HistoryPage page;
    page.set_request_id(++requestID_);
    page.set_epoch(epoch_);
    page.set_generation(std::max<std::uint64_t>(generation_, 1));
    page.set_cols(static_cast<std::uint32_t>(terminal_->cols));
    const std::int64_t total = terminal_->normalBuffer->lines().count();
    *page.mutable_oldest_available() = anchor(lineID(0));
    *page.mutable_newest_available() = anchor(lineID(total - 1));
    if (request.epoch() != epoch_) {
        page.set_reset_required(true);
    } else {
        // Rows before the anchor, at most as many as asked and a page may hold.
        const std::int64_t before = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(request.before().logical_line_id()) - 1 - terminal_->normalBuffer->totalLinesTrimmed(), 0, total);
        const std::int64_t count = std::min<std::int64_t>({before, request.maximum_rows(), 512});
        Styles styles{styleIDs_, {}, {}};
        for (std::int64_t index = before - count; index < before; ++index)
            *page.add_included_rows() = row(*terminal_->normalBuffer, index, lineID(index), page.generation(), styles);
        if (count > 0) {
            *page.mutable_included_start() = page.included_rows(0).start();
            *page.mutable_included_end() = page.included_rows(page.included_rows_size() - 1).start();
            *page.mutable_styles() = styles.table;
            page.set_more_before(before - count > 0);
        }
    }
    KelvoTerminalStateV2Validator::validate(page);
    return chunked(page.SerializeAsString(), &v1::TerminalEvent::mutable_history_page_chunk);
}

} // namespace kelvo::test
