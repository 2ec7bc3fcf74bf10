/*
 * Turns the cached rows of a frame into draws, by one of two routes. drawBandRows sends the rows'
 * tile records as they are, with one descriptor a layer that carries the row's place, and refuses
 * before it has any effect when a row does not fit that scheme. gatherFrame and drawFrameData take
 * any rows: the first copies each list with its row's offset added, the second draws the lists in
 * painting order.
 */
#include <Tervex/GL/GpuFrameBatches.h>

#include <Tervex/GL/GpuDrawCalls.h>
#include <Tervex/GL/GpuFrameStats.h>
#include <Tervex/GL/GpuRowCache.h>
#include <Tervex/GL/GpuTileLayers.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

namespace tervex {

FrameDrawData gatherFrame(const std::vector<GpuCachedRow*>& rows, double rowHeightPx, GpuFrameStats& stats)
{
    FrameDrawData frame;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const GpuCachedRow* row = rows[r];
        if (!row)
            continue;
        // Rounded down so that a row starts on a whole pixel: at a height of 17.5, row 3 starts at
        // 52, not 52.5. drawBandRows has to round the same way for a row to land in the same place
        // on either route.
        const auto top = float(std::floor(double(r) * rowHeightPx));
        ++stats.rowsDrawn;
        // A row with a texture adds only that; whatever lists it holds are not drawn.
        if (row->image) {
            frame.paintedRows.push_back({row->image, row->imageSize, top});
            continue;
        }
        // Cells are copied by value, as the cached row keeps positions relative to its own top and
        // may be drawn at another place in a later frame.
        const auto append = [top](auto& into, const auto& cells) {
            for (auto cell : cells) {
                cell.position[1] += top;
                into.push_back(cell);
            }
        };
        const auto appendImages = [top](std::vector<ImageDraw>& into, const std::vector<ImageDraw>& images) {
            for (ImageDraw image : images) {
                image.cell.position[1] += top;
                into.push_back(image);
            }
        };
        append(frame.backgrounds, row->data.backgrounds);
        appendImages(frame.underImages, row->data.underImages);
        append(frame.grayscale, row->data.grayscale);
        append(frame.color, row->data.color);
        appendImages(frame.placeholderImages, row->data.placeholderImages);
        appendImages(frame.overImages, row->data.overImages);
        appendImages(frame.otherImages, row->data.otherImages);
    }
    return frame;
}

void drawFrameData(GpuDrawCalls& draws, const FrameDrawData& frame, const KittyTextureCache& kittyTextures)
{
    // Later draws cover earlier ones, so this order is what puts glyphs over backgrounds and the
    // images of overImages over the glyphs.
    draws.drawColorCellList(frame.backgrounds);
    for (const FrameDrawData::PaintedRow& row : frame.paintedRows)
        draws.drawTexture(row.texture, row.size, QPointF(0, row.top));
    draws.drawImages(frame.underImages, QPointF(), kittyTextures);
    draws.drawGlyphCellList(true, frame.grayscale);
    draws.drawGlyphCellList(false, frame.color);
    for (const auto* images : {&frame.placeholderImages, &frame.overImages, &frame.otherImages})
        draws.drawImages(*images, QPointF(), kittyTextures);
}

bool drawBandRows(GpuDrawCalls& draws, const std::vector<GpuCachedRow*>& rows, double rowHeightPx,
    GpuFrameStats& stats)
{
    // Backgrounds, tile records, grayscale layers and colour layers, in that order. All rows are
    // checked before anything is counted or drawn, so that false leaves the stats as they were.
    std::size_t sizes[4] = {0, 0, 0, 0};
    for (const GpuCachedRow* row : rows) {
        if (row && (row->image || !row->staysInBand))
            return false;
        if (row) {
            sizes[0] += row->data.backgrounds.size();
            sizes[1] += row->tileRecords.size();
            sizes[2] += row->grayLayers.size();
            sizes[3] += row->colorLayers.size();
        }
    }
    // One buffer texture has to hold the records.
    if (sizes[1] + sizes[2] + sizes[3] > draws.maxCellsPerDraw())
        return false;
    // The rows' records go into the frame's buffer from where the rows keep them, the layers'
    // descriptors after them, grayscale first.
    std::vector<ColorCell> backgrounds;
    std::vector<TextCell> descriptors;
    std::vector<std::span<const std::byte>> parts;
    backgrounds.reserve(sizes[0]);
    descriptors.resize(sizes[2] + sizes[3]);
    parts.reserve(rows.size() + 1);
    std::size_t recordBase = 0;
    std::size_t gray = 0;
    // Grayscale descriptors fill the slots from 0, colour ones those after them: with 3 grayscale
    // and 2 colour layers, colour starts at slot 3 and ends at 4.
    std::size_t color = sizes[2];
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const GpuCachedRow* row = rows[r];
        if (!row)
            continue;
        ++stats.rowsDrawn;
        const auto top = float(std::floor(double(r) * rowHeightPx));
        for (ColorCell cell : row->data.backgrounds) {
            cell.position[1] += top;
            backgrounds.push_back(cell);
        }
        // A layer's records are numbered within its row, so recordBase moves them to the row's
        // place in the shared buffer: after a first row of 10 records, the second row's begin at
        // 10.
        for (const TileLayer& layer : row->grayLayers)
            descriptors[gray++] = spanDescriptor(layer, recordBase, top);
        for (const TileLayer& layer : row->colorLayers)
            descriptors[color++] = spanDescriptor(layer, recordBase, top);
        // Only a view of the row's records; the rows and `descriptors` must not change until
        // makeBuffer has read the parts.
        parts.push_back(std::as_bytes(std::span(row->tileRecords)));
        recordBase += row->tileRecords.size();
    }
    parts.push_back(std::as_bytes(std::span(descriptors)));
    draws.drawColorCellList(backgrounds);
    const std::optional<PooledBuffer> buffer
        = draws.pool().makeBuffer(std::span<const std::span<const std::byte>>(parts));
    // The rows are counted and the backgrounds handed over by now, so false, which means nothing
    // was drawn, no longer fits; the frame goes without its glyph layers.
    if (!buffer)
        return true;
    // recordBase now equals the number of all tile records, which is where the descriptors start:
    // with 15 records and 3 grayscale layers, grayscale reads from 15 and colour from 18.
    draws.drawSpans(true, buffer->id, recordBase, sizes[2], QPointF());
    draws.drawSpans(false, buffer->id, recordBase + sizes[2], sizes[3], QPointF());
    return true;
}

} // namespace tervex
